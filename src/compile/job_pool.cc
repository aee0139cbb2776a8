// Scheduling of build jobs over a command runner.
#include "compile/job_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "state/output.h"
#include "http/route.h"
#include "rux/paths.h"

// Runs the steps of planned sources side by side and gathers the result of the whole build.
// buildSources plans one source at a time, after waitForSlot has made room, and hands its job to
// start; startStep launches a step and finishOne takes up its outcome, then starts the next step
// or installs the module. The source order is the key throughout: it identifies a command to the
// runner, sorts the output and decides which failure is reported. Call waitForSlot before start,
// which does not check the job count itself.
JobPool::JobPool(CommandRunner &runner, const BuildSettings &settings, OrderedOutput &output)
    : runner_(runner), settings_(settings), output_(output) {
    if (settings_.jobs < 1) settings_.jobs = 1;
}

// finishOne sees draining_ and starts no further step, so the loop ends with the commands now
// running.
JobPool::~JobPool() {
    // Commands still running are waited for, so no process outlives the build.
    draining_ = true;
    while (!running_.empty()) finishOne();
}

// Failures can arrive out of source order, and the lowest order wins: if source 5 fails first and
// source 3, still running, fails later, the error of 3 replaces that of 5.
void JobPool::fail(size_t order, std::string error) {
    if (!failure_ || order < failure_->first) failure_.emplace(order, std::move(error));
    // The cut comes before done, because done may at once release the held text of later sources.
    output_.cutAfter(order);
    output_.done(order);
}

void JobPool::startStep(size_t order, Running running) {
    SourceJob &job = *running.job;
    const JobStep &step = job.steps[running.step];
    output_.add(order, stdout, progressLineText(settings_.output, step.tag, step.text, step.verboseOnly));
    BuildCommand command;
    std::string error;
    // The compile step lists the files the compiler read.
    std::string depfile = running.step == 0 ? ruxReplacePathExt(job.output->path(), "d") : "";
    if (formBuildCommand(job.route, step.templ, job.compileSource, job.output->path(),
                         settings_.optimized, &command, &error, depfile) < 0) {
        // No command was started, so finishOne will not see this job and its progress is ended
        // here.
        buildProgressFinished(job.shown);
        fail(order, std::move(error));
        return;
    }
    if (running.step == 0) job.record.depfile = command.depfile;
    if (settings_.show) output_.add(order, stdout, progressLineText(settings_.output, "Run", command.line));
    runner_.start(static_cast<int>(order), command);
    running.command = std::move(command);
    running_.emplace(order, std::move(running));
}

void JobPool::start(size_t order, std::unique_ptr<SourceJob> job) {
    if (failed() || job->steps.empty()) {
        // A source with nothing to run must still be marked done, or the output of the sources
        // after it would be held back until the final flush.
        output_.done(order);
        return;
    }
    buildProgressStarted(order + 1, job->shown);
    startStep(order, Running{std::move(job), 0, {}});
}

void JobPool::finishOne() {
    // The id is the source order that startStep passed to the runner.
    auto [id, outcome] = runner_.waitForCommand();
    auto found = running_.find(static_cast<size_t>(id));
    if (found == running_.end()) return;
    size_t order = found->first;
    Running running = std::move(found->second);
    // The entry goes before the next step starts, since startStep enters the job again under the
    // same order and emplace would not replace an existing entry.
    running_.erase(found);
    SourceJob &job = *running.job;
    const JobStep &step = job.steps[running.step];
    std::string error;
    std::string shown;
    bool ok = reportCommandOutcome(running.command, outcome, &shown, &error) == 0;
    output_.add(order, stderr, std::move(shown));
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
        if (changedSinceStart(job.record)) changed_.insert(order);
        fail(order, std::move(error));
    } else if (running.step + 1 == job.steps.size()) {
        // The module is put in place only after its last step, and an install that fails counts as
        // a failure of the source.
        if (!job.output->install(&error)) {
            fail(order, std::move(error));
            return;
        }
        installed_++;
        // Recorded after the install, so a module that could not be installed gets no record here.
        if (recordModule(job, job.output->module())) changed_.insert(order);
        if (!job.removeAfter.empty()) ruxRemovePath(job.removeAfter);
        output_.done(order);
    } else {
        // Stopped before its last step by a failure elsewhere.
        output_.done(order);
    }
}

// One finishOne may not free a slot: with 4 jobs allowed and 4 running, it can start the next step
// of the same job and leave 4 running, hence the loop.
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
    OrderedOutput output;
    BuildContext context;
    context.settings = settings;
    context.output = &output;
    beginBuildProgress(settings.output, sources.size());
    std::optional<std::string> failure;
    std::vector<std::string> failedInputs;
    {
        // The inner block ends the pool before the progress is closed and the records are saved;
        // output is declared outside it because the pool refers to it.
        JobPool pool(runner, settings, output);
        for (size_t order = 0; order < sources.size(); order++) {
            pool.waitForSlot();
            if (pool.failed()) break;
            context.order = order;
            PlannedSource planned = planSource(context, sources[order]);
            // Overwritten on each pass, so the result names the module of the last source planned.
            result.modulePath = std::move(planned.names.modulePath);
            result.cacheName = std::move(planned.names.cacheName);
            if (!planned.ok) {
                failedInputs = std::move(planned.inputs);
                pool.fail(order, std::move(planned.error));
                break;
            }
            if (planned.job) {
                pool.start(order, std::move(planned.job));
            } else {
                output.done(order);
            }
        }
        failure = pool.finish();
        output.flush();
        result.built = pool.installed();
        if (!sources.empty()) result.changedWhileBuilt = pool.changedWhileBuilt(sources.size() - 1);
    }
    endBuildProgress();
    // Like the change flag above, the inputs speak for the last source in the list, which for
    // buildSource is the only one.
    if (!sources.empty()) result.inputs = recordedInputs(context, sources.back().route, result.cacheName);
    for (std::string &input : failedInputs) {
        // The inputs of a source whose planning failed are added too, skipping those the record
        // already lists.
        if (std::find(result.inputs.begin(), result.inputs.end(), input) == result.inputs.end())
            result.inputs.push_back(std::move(input));
    }
    // This runs after a failure as well, since modules installed before it stay installed.
    context.records.saveAll();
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
    // Six digits at most keep atoi within range: "1000000" has seven and gives 0. The text "0"
    // passes this test and also gives 0, which buildJobCount rejects.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::atoi(text.c_str());
}

}  // namespace

// A bad value ends the search instead of falling through to the next source: QUOR_JOBS set to an
// empty text gives -1 even when the configured count is good.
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
    // The affinity mask counts the processors open to this process, such as 2 when it is bound to
    // 2 of 8. The online count serves only when the mask cannot be read.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}
