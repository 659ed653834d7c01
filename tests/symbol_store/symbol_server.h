// The test's own HTTP server of a symbol store (symbol_server.py, python3's
// http.server) on a free loopback port: started by the test, stopped with the
// object. POSIX only.
#pragma once

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tool_runner.h"

namespace qmx::testing::stores {

class SymbolServer {
public:
    struct Tls {
        std::string certificate;
        std::string key;
    };

    // Serves `root`; the log and the port file live in `scratch`.
    SymbolServer(const std::string& root, const ScratchDirectory& scratch, const std::string& name,
                 std::optional<Tls> tls = std::nullopt, std::optional<std::string> token = std::nullopt)
        : log_(scratch.file(name + ".log")), port_file_(scratch.file(name + ".port")) {
        std::vector<std::string> arguments{"python3", QMXTRAP_SOURCE_DIR "/tests/symbol_store/symbol_server.py", root,
                                           log_, port_file_};
        if (tls) arguments.insert(arguments.end(), {"--tls", tls->certificate, tls->key});
        if (token) arguments.insert(arguments.end(), {"--token", *token});
        std::ofstream(log_).close();
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        // At most ten seconds to listen.
        for (int i = 0; i < 1000 && port_ == 0; ++i) {
            std::ifstream file(port_file_);
            if (file >> port_) break;
            port_ = 0;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~SymbolServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    SymbolServer(const SymbolServer&) = delete;
    SymbolServer& operator=(const SymbolServer&) = delete;

    bool listening() const { return port_ != 0; }
    int port() const { return port_; }
    // The base URL of a prefix of the server ("store", "error", ...).
    std::string url(const std::string& prefix) const {
        return std::string(tls_scheme_) + "://127.0.0.1:" + std::to_string(port_) + "/" + prefix;
    }
    void use_https() { tls_scheme_ = "https"; }

    // The paths asked for so far, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream file(log_);
        for (std::string line; std::getline(file, line);) {
            if (line.starts_with("GET ")) lines.push_back(line.substr(4));
        }
        return lines;
    }
    void forget_requests() const { std::ofstream(log_, std::ios::trunc).close(); }

private:
    std::string log_;
    std::string port_file_;
    pid_t pid_ = -1;
    int port_ = 0;
    const char* tls_scheme_ = "http";
};

}  // namespace qmx::testing::stores
