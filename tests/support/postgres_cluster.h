// A PostgreSQL cluster of the tests' own: Debian's postgresql package
// (initdb and pg_ctl from `pg_config --bindir`, else the newest
// /usr/lib/postgresql/<version>/bin) in a temporary directory, listening on
// a Unix socket in it and on no TCP port, stopped and removed with the
// object. Run as root, the server runs as the unprivileged user "nobody"
// (PostgreSQL refuses root). Tests skip with `unavailable_reason()` where
// the package is not installed.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qmx::testing {

class PostgresCluster {
public:
    PostgresCluster() {
        const std::optional<std::string> bin = binary_directory();
        if (!bin) {
            reason_ = "PostgreSQL's initdb and pg_ctl are not installed (Debian's postgresql package)";
            return;
        }
        bin_ = *bin;
        char pattern[] = "/tmp/qmx-pg-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            reason_ = "cannot make a temporary directory";
            return;
        }
        directory_ = pattern;
        chmod(directory_.c_str(), 0755);
        as_user_ = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
        if (geteuid() == 0) {
            const std::string owner = "chown nobody:nogroup " + directory_;
            if (std::system(owner.c_str()) != 0) {
                reason_ = "cannot give the cluster's directory to nobody";
                return;
            }
        }
        const std::string data = directory_ + "/data";
        const std::string init = as_user_ + bin_ + "/initdb -A trust -U qmx -E UTF8 --no-sync -D " + data + " >" +
                                 directory_ + "/initdb.log 2>&1";
        if (std::system(init.c_str()) != 0) {
            reason_ = "initdb failed (see " + directory_ + "/initdb.log)";
            return;
        }
        if (!start()) {
            reason_ = "the PostgreSQL server did not start (see " + directory_ + "/server.log)";
            return;
        }
    }
    ~PostgresCluster() {
        if (started_) {
            const std::string stop =
                as_user_ + bin_ + "/pg_ctl -D " + directory_ + "/data -m immediate -w stop >/dev/null 2>&1";
            (void)std::system(stop.c_str());
        }
        if (!directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
    }
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Why the cluster is not there; none once it runs.
    std::optional<std::string> unavailable_reason() const {
        if (started_) return std::nullopt;
        return reason_;
    }

    // Stops the server (its clients' connections are cut), and starts it
    // again on the same socket: true when it did.
    bool stop() {
        const std::string stop =
            as_user_ + bin_ + "/pg_ctl -D " + directory_ + "/data -m fast -w -t 60 stop >/dev/null 2>&1";
        if (std::system(stop.c_str()) != 0) return false;
        started_ = false;
        return true;
    }
    bool start() {
        const std::string start = as_user_ + bin_ + "/pg_ctl -D " + directory_ + "/data -l " + directory_ +
                                  "/server.log -w -t 60 -o \"-k " + directory_ +
                                  " -c listen_addresses='' -F -c max_connections=40\" start >/dev/null 2>&1";
        started_ = std::system(start.c_str()) == 0;
        return started_;
    }

    // A new, empty database and the store URI that names it.
    std::string new_database(const std::string& name) const {
        const std::string create = bin_ + "/createdb -h " + directory_ + " -U qmx " + name + " >/dev/null 2>&1";
        if (std::system(create.c_str()) != 0) return {};
        return uri(name);
    }
    std::string uri(const std::string& name) const {
        return "postgresql:///" + name + "?host=" + directory_ + "&user=qmx";
    }
    // Runs SQL with psql; true when it succeeded.
    bool psql(const std::string& name, const std::string& sql) const {
        const std::string command =
            bin_ + "/psql -q -h " + directory_ + " -U qmx -d " + name + " -c \"" + sql + "\" >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    static std::optional<std::string> binary_directory() {
        if (std::FILE* pipe = popen("pg_config --bindir 2>/dev/null", "r")) {
            char line[512] = {};
            const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
            pclose(pipe);
            std::string path = got ? line : "";
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
            if (!path.empty() && std::filesystem::exists(path + "/initdb") &&
                std::filesystem::exists(path + "/pg_ctl")) {
                return path;
            }
        }
        std::optional<std::string> newest;
        int newest_version = -1;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
            const std::string version = entry.path().filename().string();
            const int number = std::atoi(version.c_str());
            const std::string bin = entry.path().string() + "/bin";
            if (number > newest_version && std::filesystem::exists(bin + "/initdb") &&
                std::filesystem::exists(bin + "/pg_ctl")) {
                newest_version = number;
                newest = bin;
            }
        }
        return newest;
    }

    std::string bin_;
    std::string directory_;
    std::string as_user_;
    std::string reason_;
    bool started_ = false;
};

}  // namespace qmx::testing
