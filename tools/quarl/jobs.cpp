#include "tools/quarl/jobs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {

struct Worker {
    size_t Job;
    int Pipe;  // the read end of the worker's report
    std::string Key;
};

// In the worker: the job, its report to the program, and the end.
[[noreturn]] void BeWorker(size_t job, int pipe, const JobHooks& hooks) {
    std::string report;
    int status = hooks.Run(job, report);
    if (Interrupted()) status = 128 + InterruptSignal();
    for (size_t done = 0; done < report.size();) {
        const ssize_t n = ::write(pipe, report.data() + done, report.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(pipe);
    std::fflush(nullptr);
    ::_exit(status);
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

int ProcessorCount() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : int(n);
}

int RunJobs(size_t count, int workers, const JobHooks& hooks) {
    std::map<pid_t, Worker> running;
    std::set<std::string> busyKeys;
    std::vector<bool> started(count, false);
    size_t finished = 0;
    size_t firstWaiting = 0;  // jobs before it have all started
    bool failed = false;
    bool forwarded = false;
    std::fflush(nullptr);  // nothing buffered is written twice
    while (finished < count) {
        // Start what may start: the first jobs not started whose key is free.
        while (firstWaiting < count && started[firstWaiting]) ++firstWaiting;
        for (size_t job = firstWaiting; job < count && int(running.size()) < workers && !Interrupted(); ++job) {
            if (started[job]) continue;
            const std::string key = hooks.Key(job);
            if (busyKeys.count(key) != 0) continue;
            int fds[2];
            pid_t pid = -1;
            if (::pipe(fds) == 0) {
                pid = ::fork();
                if (pid == 0) {
                    ::close(fds[0]);
                    BeWorker(job, fds[1], hooks);
                }
                ::close(fds[1]);
                if (pid < 0) ::close(fds[0]);
            }
            if (pid < 0) {
                if (finished == 0 && running.empty()) return NoWorkers;
                if (running.empty()) {
                    std::fprintf(stderr, "quarl: cannot start a worker: %s\n", std::strerror(errno));
                    return 1;
                }
                break;  // again once one has ended
            }
            started[job] = true;
            busyKeys.insert(key);
            running.emplace(pid, Worker{job, fds[0], key});
        }
        if (running.empty()) break;  // interrupted before the rest started
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno != EINTR) break;
            // An interrupt sent to the program alone reaches its workers too.
            if (Interrupted() && !forwarded) {
                forwarded = true;
                for (const auto& [worker, w] : running) ::kill(worker, InterruptSignal());
            }
            continue;
        }
        const auto it = running.find(pid);
        if (it == running.end()) continue;
        const Worker w = it->second;
        running.erase(it);
        busyKeys.erase(w.Key);
        ++finished;
        const std::string report = ReadAll(w.Pipe);
        int code = 1;
        if (WIFEXITED(status))
            code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            code = 128 + WTERMSIG(status);
        // A worker ended by a signal that the program did not get (killed,
        // or an interrupt sent to it alone) said nothing of its own.
        if (code > 128 && !Interrupted()) {
            const int signal = code - 128;
            std::fprintf(stderr, "quarl: %s: not converted: its worker was %s by signal %d (%s)\n",
                         hooks.Name(w.Job).c_str(), WIFSIGNALED(status) ? "killed" : "cancelled", signal,
                         strsignal(signal));
        }
        if (code != 0) failed = true;
        hooks.Done(w.Job, code, report);
    }
    if (Interrupted()) return -1;
    return failed ? 1 : 0;
}

}  // namespace quarl::tool
