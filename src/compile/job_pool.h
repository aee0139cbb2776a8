// The job pool: runs the commands of several sources at once, up to the
// build's job count, through a command runner. What each source prints (its
// lines as its commands start, its compiler's output) comes out in source
// order, as a serial build prints it; a module is installed as soon as its
// last command succeeded; after a failure no command starts, and the one
// failure reported is the one the serial build would have met first.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "compile/build_source.h"
#include "compile/command_runner.h"

/// The running jobs of one build and the failure to report.
class JobPool {
  public:
    JobPool(CommandRunner &runner, const BuildSettings &settings, OrderedOutput &output);
    ~JobPool();
    JobPool(const JobPool &) = delete;
    JobPool &operator=(const JobPool &) = delete;

    /// Waits until fewer jobs run than the job count allows, finishing the
    /// jobs whose commands ended meanwhile.
    void waitForSlot();
    /// Starts the first command of the job of the source at `order` (its
    /// position in the build's source order).
    void start(size_t order, std::unique_ptr<SourceJob> job);
    /// A failure met while deciding or preparing the source at `order`.
    void fail(size_t order, std::string error);
    bool failed() const { return failure_.has_value(); }
    /// Waits for every running job; the failure to report, if any.
    std::optional<std::string> finish();
    /// Modules installed so far.
    int installed() const { return installed_; }
    /// True when a source or input of the job at `order` changed while it
    /// was built: its module (or its failure) is stale already.
    bool changedWhileBuilt(size_t order) const { return changed_.count(order) != 0; }

  private:
    /// A job and the step it is at.
    struct Running {
        std::unique_ptr<SourceJob> job;
        size_t step = 0;
        BuildCommand command;  // the step's command line as it runs
    };
    void startStep(size_t order, Running running);
    void finishOne();

    CommandRunner &runner_;
    BuildSettings settings_;
    OrderedOutput &output_;
    std::set<size_t> changed_;
    std::map<size_t, Running> running_;
    std::optional<std::pair<size_t, std::string>> failure_;
    int installed_ = 0;
    bool draining_ = false;
};

/// Builds the sources in order with up to settings.jobs commands at once.
BuildResult buildSources(const BuildSettings &settings, const std::vector<SourceRequest> &sources,
                         CommandRunner &runner);

/// Builds one source with the process runner (the migration runner and the
/// serve command's module provider).
BuildResult buildSource(const BuildSettings &settings, const SourceRequest &source);

/// The number of commands a build may run at once: QUOR_JOBS from the
/// environment, else `configured` (quor.jobs), else the number of
/// processors this process may run on. -1 with the message in `error` for a
/// value that is not a whole number from 1 up.
int buildJobCount(const Text &configured, std::string *error);
