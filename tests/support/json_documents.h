// JSON documents that the tests produce: parsed with a real JSON parser, and
// a copy of each kept for the suite's check against the schema
// (tests/json/validate.py runs once all tests that make them have run).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace qmx::testing {

// A new file name in `directory` for a document the current test made, with
// `extension` ("json", "jsonl").
inline std::filesystem::path kept_document_path(const std::filesystem::path& directory, const std::string& extension) {
    // Tests may keep documents from several threads at once.
    static std::atomic<int> counter{0};
    // Test programs run side by side: a number of their own keeps their names apart.
    static const unsigned program = std::random_device{}();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "document";
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
    }
    std::filesystem::create_directories(directory);
    return directory / (name + "." + std::to_string(program) + "." + std::to_string(++counter) + "." + extension);
}

// Parses a document (failing the test when it is no JSON) and keeps a copy.
inline nlohmann::json parse_and_keep_json(const std::string& text) {
    std::ofstream(kept_document_path(QMXTRAP_JSON_DOCUMENTS, "json"), std::ios::binary) << text;
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        ADD_FAILURE() << "not JSON: " << error.what();
    }
    return document;
}

}  // namespace qmx::testing
