#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "driver/run.h"
#include "platform/console.h"
#include "platform/output_stream.h"
#include "platform/time_conversion.h"
#include "symbol_store/symbol_store_commands.h"
#if QMXTRAP_WITH_STORE
#include "store_cli/store_command.h"
#endif
#if QMXTRAP_WITH_SERVER
#include "server/serve_command.h"
#endif

int main(int argc, char** argv) {
    qmx::ignore_broken_pipe_signal();
    const int standard_output_error = qmx::secure_standard_streams();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    qmx::OutputStream standard_output(1, false);
    if (standard_output_error != 0) standard_output.mark_failed(standard_output_error);
    if (!arguments.empty() && arguments.front() == "--batch") {
        qmx::OutputStream standard_error(qmx::STANDARD_ERROR_DESCRIPTOR, false);
        return qmx::run_batch(arguments, standard_output, standard_error, qmx::current_time());
    }
    if (!arguments.empty() &&
        (arguments.front() == "--symbol-store-add" || arguments.front() == "--symbol-store-list")) {
        qmx::OutputStream standard_error(qmx::STANDARD_ERROR_DESCRIPTOR, false);
        const int status = arguments.front() == "--symbol-store-add"
                               ? qmx::run_symbol_store_add(arguments, standard_output, standard_error)
                               : qmx::run_symbol_store_list(arguments, standard_output, standard_error);
        return standard_output.flush() ? status : 1;
    }
#if QMXTRAP_WITH_STORE
    if (!arguments.empty() && (arguments.front() == "--store" || arguments.front().starts_with("--store="))) {
        qmx::OutputStream standard_error(qmx::STANDARD_ERROR_DESCRIPTOR, false);
#if QMXTRAP_WITH_SERVER
        // qmxtrap --store STORE serve ...: the store over HTTP.
        const bool joined = arguments.front().starts_with("--store=");
        const std::size_t command = joined ? 1 : 2;
        if (arguments.size() > command && arguments[command] == "serve") {
            const std::string store = joined ? arguments.front().substr(8) : arguments[1];
            return qmx::run_serve(store, std::span(arguments).subspan(command + 1), standard_output, standard_error);
        }
#endif
        return qmx::run_store(arguments, standard_output, standard_error, qmx::current_time());
    }
#endif
    return qmx::run_qmxtrap(arguments, standard_output, qmx::current_time());
}
