// Many conversions at a time, one worker process each: the filter keeps
// its state for the whole process and serves one call at a time, so
// parallel work needs processes, not threads. Each worker is forked from
// the program for one job, says what it has to say on stderr itself (a
// line per file), and passes one short report back to the program.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quarl::tool {

struct JobHooks {
    // Jobs with the same key run one after another, in their order (two
    // inputs with the same target); the others in any order.
    std::function<std::string(size_t job)> Key;
    // In the worker, before it starts: the job, run. Returns the exit
    // status (0 done, 1 failed); `report` goes back to the program.
    std::function<int(size_t job, std::string& report)> Run;
    // The job's file, for a message about its worker.
    std::function<std::string(size_t job)> Name;
    // In the program, once the worker ended.
    std::function<void(size_t job, int status, const std::string& report)> Done;
};

// Runs jobs 0..count-1 with at most `workers` at a time. Returns 0 when
// all succeeded, 1 when any failed, -1 after an interrupt (which reaches
// every worker: each stops and removes its output), NoWorkers when not
// even the first worker could start (a system without processes to spare,
// or none at all): nothing ran, the caller runs the jobs itself.
constexpr int NoWorkers = -2;
int RunJobs(size_t count, int workers, const JobHooks& hooks);

// The number of processors online, at least 1.
int ProcessorCount();

}  // namespace quarl::tool
