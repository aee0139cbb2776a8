// Scheduling of build jobs over a command runner.
#include "compile/job_pool.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "state/output.h"
#include "http/route.h"
#include "rux/paths.h"

JobPool::JobPool(CommandRunner &runner, const BuildSettings &settings)
    : runner_(runner), settings_(settings) {
    if (settings_.jobs < 1) settings_.jobs = 1;
}

JobPool::~JobPool() {
    // Commands still running are waited for, so no process outlives the build.
    draining_ = true;
    while (!running_.empty()) finishOne();
}

void JobPool::fail(size_t order, std::string error) {
    if (!failure_ || order < failure_->first) failure_.emplace(order, std::move(error));
}

void JobPool::startStep(size_t order, Running running) {
    SourceJob &job = *running.job;
    const JobStep &step = job.steps[running.step];
    if (step.verboseOnly) {
        emitVerbose(settings_.output, step.tag, "%s", step.text.c_str());
    } else {
        emitTrace(settings_.output, step.tag, "%s", step.text.c_str());
    }
    BuildCommand command;
    std::string error;
    if (formBuildCommand(job.route, step.templ, job.compileSource, job.output->path(),
                         settings_.optimized, &command, &error) < 0) {
        buildProgressFinished(job.shown);
        fail(order, std::move(error));
        return;
    }
    if (settings_.show) emitTrace(settings_.output, "Run", "%s", command.line.c_str());
    runner_.start(static_cast<int>(order), command);
    running.command = std::move(command);
    running_.emplace(order, std::move(running));
}

void JobPool::start(size_t order, std::unique_ptr<SourceJob> job) {
    if (failed() || job->steps.empty()) return;
    buildProgressStarted(order + 1, job->shown);
    startStep(order, Running{std::move(job), 0, {}});
}

void JobPool::finishOne() {
    auto [id, outcome] = runner_.waitForCommand();
    auto found = running_.find(static_cast<size_t>(id));
    if (found == running_.end()) return;
    size_t order = found->first;
    Running running = std::move(found->second);
    running_.erase(found);
    SourceJob &job = *running.job;
    const JobStep &step = job.steps[running.step];
    std::string error;
    bool ok = reportCommandOutcome(running.command, outcome, &error) == 0;
    if (ok && step.link) ruxRemovePath(ruxReplacePathExt(job.output->path(), "o"));
    // After a failure elsewhere no further command starts, and this module
    // stays unbuilt.
    if (ok && running.step + 1 < job.steps.size() && !failed() && !draining_) {
        running.step++;
        startStep(order, std::move(running));
        return;
    }
    buildProgressFinished(job.shown);
    if (!ok) {
        fail(order, std::move(error));
    } else if (running.step + 1 == job.steps.size()) {
        if (!job.output->install(&error)) {
            fail(order, std::move(error));
            return;
        }
        installed_++;
        if (!job.removeAfter.empty()) ruxRemovePath(job.removeAfter);
    }
}

void JobPool::waitForSlot() {
    while (running_.size() >= static_cast<size_t>(settings_.jobs)) finishOne();
}

std::optional<std::string> JobPool::finish() {
    while (!running_.empty()) finishOne();
    if (!failure_) return std::nullopt;
    return failure_->second;
}

BuildResult buildSources(const BuildSettings &settings, const std::vector<SourceRequest> &sources,
                         CommandRunner &runner) {
    BuildResult result;
    BuildContext context;
    context.settings = settings;
    beginBuildProgress(settings.output, sources.size());
    JobPool pool(runner, settings);
    for (size_t order = 0; order < sources.size(); order++) {
        pool.waitForSlot();
        if (pool.failed()) break;
        PlannedSource planned = planSource(context, sources[order]);
        result.modulePath = std::move(planned.names.modulePath);
        result.cacheName = std::move(planned.names.cacheName);
        if (!planned.ok) {
            pool.fail(order, std::move(planned.error));
            break;
        }
        if (planned.job) pool.start(order, std::move(planned.job));
    }
    std::optional<std::string> failure = pool.finish();
    endBuildProgress();
    if (!sources.empty() && (sources.back().kind & KIND_TEMPLATE)) {
        const std::string *layout =
            context.routeFacts(sources.back().route).deps->layoutOf(result.cacheName);
        if (layout && !layout->empty()) result.inputs.push_back(*layout);
    }
    context.deps.saveAll();
    result.built = pool.installed();
    if (failure) {
        result.ok = false;
        result.error = std::move(*failure);
    }
    return result;
}

BuildResult buildSource(const BuildSettings &settings, const SourceRequest &source) {
    std::unique_ptr<CommandRunner> runner = createProcessRunner();
    BuildSettings one = settings;
    one.jobs = 1;
    return buildSources(one, {source}, *runner);
}

namespace {

// A job count as written: a whole number from 1 up; 0 for anything else.
int parseJobs(const std::string &text) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::atoi(text.c_str());
}

}  // namespace

int buildJobCount(const Text &configured, std::string *error) {
    if (const char *env = getenv("QUOR_JOBS")) {
        int jobs = parseJobs(env);
        if (jobs < 1) {
            *error = sfmt("Cannot use QUOR_JOBS \"%s\": give a number of jobs from 1 up", env);
            return -1;
        }
        return jobs;
    }
    if (configured) {
        int jobs = parseJobs(*configured);
        if (jobs < 1) {
            *error = sfmt("Cannot use quor.jobs \"%s\": give a number of jobs from 1 up",
                          configured->c_str());
            return -1;
        }
        return jobs;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}
