/*
 * Prepares the standard streams, hands the arguments without the program name to the mode they
 * select, and returns that mode's status as the exit status.
 */
#include <string>
#include <vector>

#include "driver/run.h"
#include "main/command_table.h"
#include "platform/console.h"
#include "platform/output_stream.h"
#include "platform/time_conversion.h"

int main(int argc, char** argv) {
    qmx::ignore_broken_pipe_signal();
    const int standard_output_error = qmx::secure_standard_streams();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    qmx::OutputStream standard_output(1, false);
    // The check ran before this stream existed, so its error is carried over here.
    if (standard_output_error != 0) standard_output.mark_failed(standard_output_error);
    qmx::OutputStream standard_error(qmx::STANDARD_ERROR_DESCRIPTOR, false);
    return qmx::mode_of(arguments).run(arguments, standard_output, standard_error, qmx::current_time());
}
