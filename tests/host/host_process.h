// Runs a program as a child process with its own environment additions and
// standard input, and collects its exit status, standard output and standard
// error (through files, so that large outputs cannot block the child). A
// child can also be started and waited for later, to be signalled while it
// runs.
#pragma once

#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int status; // the exit status, or -1 when the child did not exit normally
    int signal; // the signal that ended it, or 0
    std::string out;
    std::string err;
};

struct ProcessSetup {
    // Added to the environment; an empty value removes the variable.
    std::vector<std::pair<std::string, std::string>> env;
    std::string input;
    std::string directory;
    // Where standard output goes instead of being collected ("/dev/full").
    std::string out_path;
    // Runs in the child just before the program; false ends the child with 127.
    std::function<bool()> in_child;
};

// A child started and not yet waited for.
class StartedProcess {
  public:
    StartedProcess(const std::string& program, const std::vector<std::string>& args,
                   const ProcessSetup& setup)
        : scratch_(std::make_unique<TempDir>()) {
        std::string in_path = scratch_->write("stdin", setup.input).string();
        out_path_ = (*scratch_ / "stdout").string();
        err_path_ = (*scratch_ / "stderr").string();
        std::string out_path = setup.out_path.empty() ? out_path_ : setup.out_path;
        std::vector<std::string> words;
        words.push_back(program);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            int in = open(in_path.c_str(), O_RDONLY);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
                dup2(err, 2) < 0) {
                _exit(127);
            }
            for (const auto& [name, value] : setup.env) {
                if (value.empty()) {
                    unsetenv(name.c_str());
                } else {
                    setenv(name.c_str(), value.c_str(), 1);
                }
            }
            if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) {
                _exit(127);
            }
            if (setup.in_child && !setup.in_child()) {
                _exit(127);
            }
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }

    ~StartedProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;

    pid_t pid() const { return pid_; }

    ProcessResult wait() {
        ProcessResult result{-1, 0, std::string(), std::string()};
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            if (WIFEXITED(status)) {
                result.status = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                result.signal = WTERMSIG(status);
            }
        }
        pid_ = -1;
        result.out = read_host_file(out_path_);
        result.err = read_host_file(err_path_);
        return result;
    }

  private:
    std::unique_ptr<TempDir> scratch_;
    std::string out_path_;
    std::string err_path_;
    pid_t pid_ = -1;
};

inline ProcessResult run_process_with(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const ProcessSetup& setup) {
    return StartedProcess(program, args, setup).wait();
}

inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env = {},
                                 const std::string& input = std::string(),
                                 const std::string& directory = std::string()) {
    ProcessSetup setup;
    setup.env = env;
    setup.input = input;
    setup.directory = directory;
    return run_process_with(program, args, setup);
}

// The lines of a text, without their line breaks.
inline std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
