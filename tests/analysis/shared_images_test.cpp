// Analyses that share one image source, as a batch of trap files analysed on
// several threads at once would: each analysis gives the records it gives
// alone, and every symbol file is made into an image once for all of them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/trap_analysis.h"
#include "built_trap_file.h"
#include "model/record_view.h"
#include "report/text_report.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::BuiltTrapFile;
using testing::Bytes;
using testing::FrameFields;
using testing::ModuleFields;
using testing::RecordFields;
using testing::ScratchDirectory;

// A cache of images by path, safe for several threads: the file's own
// images the first time a path is asked for, the same image after.
class ImageCache final : public SymbolImageSource {
public:
    ImageLoad load(const FoundSymbolFile& found) const override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto kept = images_.find(found.path); kept != images_.end()) return kept->second;
        ImageLoad load = file_image_source().load(found);
        ++files_made_;
        if (load.image) images_.emplace(found.path, load);
        return load;
    }
    int files_made() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return files_made_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, ImageLoad> images_;
    mutable int files_made_ = 0;
};

RecordFields record_of(std::uint32_t tid) {
    RecordFields record;
    record.header.tid = tid;
    record.modules = {ModuleFields{0, 1, 0x30000250, 0, "C:\\QMX\\BIN\\QMXKRN.DLL"},
                      ModuleFields{0, 2, 0x40000010, 0, "C:\\QMX\\BIN\\QMXMEM.DLL"}};
    record.frames = {FrameFields{0x0012FF40, 0x30000610, 1, 2, 3}, FrameFields{0, 0x00401100, 0, 0, 0}};
    record.stack_words = {0x30000610, tid};
    return record;
}

// The text report of every record the analysis gives.
std::string text_of(TrapAnalysis& analysis) {
    std::string text;
    OutputStream out(text);
    TextReport report(out, out, "many.TRP", 0);
    RecordView* views[] = {&report};
    while (analysis.present_next_record(views)) {
    }
    out.flush();
    return text;
}

TEST(SharedImages, AnalysesOnSeveralThreadsShareOneSourceAndGiveTheirOwnRecords) {
    ScratchDirectory symbols;
    symbols.write("QMXSRV.dbg", testing::build_symbol_file(0, {{0x1000, "main", "srv"}, {0x2340, "srv_end", "srv"}}));
    symbols.write("QMXKRN.dbg",
                  testing::build_symbol_file(0, {{0x250, "krn_entry_point", "krn"}, {0x600, "krn_loop", "krnloop"}}));
    symbols.write("qmxmem.DBG", testing::build_symbol_file(0, {{0x10, "qmx_module_anchor", "mem"}}));
    const std::vector<Bytes> traps = {testing::build_trap_file({record_of(1), record_of(2)}),
                                      testing::build_trap_file({record_of(7)}),
                                      testing::build_trap_file({record_of(8), record_of(9), record_of(10)})};
    AnalysisSettings settings;
    settings.symbol_directory = symbols.path() + "\\";
    settings.module_list_every_record = true;

    std::vector<std::string> alone;
    for (const Bytes& bytes : traps) {
        BuiltTrapFile file(bytes);
        TrapAnalysis analysis(file.reader(), settings);
        alone.push_back(text_of(analysis));
    }

    ImageCache cache;
    settings.symbol_images = &cache;
    settings.symbol_threads = 2;
    std::vector<std::string> shared(traps.size());
    std::vector<std::shared_ptr<const SymbolImage>> krn_images(traps.size());
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < traps.size(); ++i) {
            threads.emplace_back([&, i] {
                BuiltTrapFile file(traps[i]);
                TrapAnalysis analysis(file.reader(), settings);
                shared[i] = text_of(analysis);
                krn_images[i] = analysis.symbols().slot(1).image.shared();
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    for (std::size_t i = 0; i < traps.size(); ++i) {
        EXPECT_EQ(shared[i], alone[i]) << i;
        EXPECT_NE(shared[i].find("DLL <QMXKRN  > is loaded <30000000, 30000600>"), std::string::npos) << i;
        EXPECT_NE(shared[i].find("offset: 00000010 in <krn_loop>  <krnloop>"), std::string::npos) << i;
        ASSERT_NE(krn_images[i], nullptr);
        EXPECT_EQ(krn_images[i], krn_images[0]);
    }
    EXPECT_EQ(cache.files_made(), 3);  // QMXSRV, QMXKRN and the file of QMXMEM
}

}  // namespace
}  // namespace qmx
