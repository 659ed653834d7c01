// Checks that hold for every JSON report: what the run wrote on standard
// output is what the document's messages say, in order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qmx::testing {

// The standard output of a run whose report went to a file, as the document
// gives it: every record's messages, then those of the end, each a line.
inline std::string standard_output_of(const nlohmann::json& document) {
    std::string text;
    for (const nlohmann::json& record : document.at("records")) {
        for (const nlohmann::json& line : record.at("messages")) text += line.get<std::string>() + "\n";
    }
    for (const nlohmann::json& line : document.at("end").at("messages")) text += line.get<std::string>() + "\n";
    return text;
}

}  // namespace qmx::testing
