// How fast the JSON report's stack hex can be written: 64 MiB of stack words
// become a string of 128 MiB of hex digits. The report's own streaming writer
// against the JSON libraries Debian packages, each writing the same document
// to /dev/null, and against copying the same 128 MiB of finished text through
// the stream's buffer (the write speed itself).
//
//   json_writer_bench [--benchmark_repetitions=5]
//
// nlohmann-json builds the document as a tree and dumps it as one string, so
// the hex string is held twice besides the stack; rapidjson (measured when
// rapidjson-dev is installed) writes a string only whole, so the hex string is
// held once and copied into its buffer. The streaming writer holds neither.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/json_writer.h"
#include "platform/output_stream.h"

#if defined(QMXTRAP_BENCH_RAPIDJSON)
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

namespace {

constexpr std::size_t STACK_BYTES = 64u << 20;

const std::vector<std::uint8_t>& stack_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(STACK_BYTES);
        std::uint64_t state = 20261222;
        for (std::uint8_t& byte : b) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            byte = static_cast<std::uint8_t>(state >> 56);
        }
        return b;
    }();
    return bytes;
}

// The hex string that a library is given whole.
std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex(2 * bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        hex[2 * i] = DIGITS[bytes[i] >> 4];
        hex[2 * i + 1] = DIGITS[bytes[i] & 15];
    }
    return hex;
}

int open_null() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }

void count_output(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * STACK_BYTES);
}

void BM_WriteSpeed(benchmark::State& state) {
    const std::string hex = hex_of(stack_bytes());
    for (auto _ : state) {
        qmx::OutputStream out(open_null(), true);
        out.write("{\"stack\": {\"hex\": \"");
        // Pieces smaller than the stream's buffer are copied into it, as the
        // writers' text is.
        for (std::size_t at = 0; at < hex.size(); at += 64 << 10) out.write(std::string_view(hex).substr(at, 64 << 10));
        out.write("\"}}\n");
        out.close();
    }
    count_output(state);
}

void BM_StreamingWriter(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = stack_bytes();
    for (auto _ : state) {
        qmx::OutputStream out(open_null(), true);
        qmx::JsonWriter json(out);
        json.begin_object();
        json.key("stack");
        json.begin_object();
        json.key("hex");
        // In pieces, as the stack is read.
        json.begin_hex_string();
        for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) {
            json.hex_bytes(std::span<const std::uint8_t>(bytes).subspan(at, 1 << 20));
        }
        json.end_hex_string();
        json.end_object();
        json.end_object();
        json.end_document();
        out.close();
    }
    count_output(state);
}

void BM_NlohmannJson(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = stack_bytes();
    for (auto _ : state) {
        nlohmann::json document;
        document["stack"]["hex"] = hex_of(bytes);
        const std::string text = document.dump(2);
        qmx::OutputStream out(open_null(), true);
        out.write(text);
        out.close();
    }
    count_output(state);
}

#if defined(QMXTRAP_BENCH_RAPIDJSON)
void BM_Rapidjson(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = stack_bytes();
    for (auto _ : state) {
        const std::string hex = hex_of(bytes);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("stack");
        writer.StartObject();
        writer.Key("hex");
        writer.String(hex.data(), static_cast<rapidjson::SizeType>(hex.size()));
        writer.EndObject();
        writer.EndObject();
        qmx::OutputStream out(open_null(), true);
        out.write(std::string_view(buffer.GetString(), buffer.GetSize()));
        out.close();
    }
    count_output(state);
}
BENCHMARK(BM_Rapidjson)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_WriteSpeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
