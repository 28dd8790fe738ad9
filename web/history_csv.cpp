/*
 * Streams one device's history range as CSV. historyCsvSource reads the first page at once into
 * the header buffer of a shared CsvDownload, then returns a ChunkSource. Each call of that source
 * hands out the buffered header and page first, then one page per call until the pages are done.
 * The download owns its slot, which is freed when the last copy of the source is destroyed.
 */
#include "web/history_csv.h"

#include <memory>
#include <utility>

#include "base/iso_time.h"
#include "base/json_writer.h"
#include "history/reading_pages.h"

namespace zol {
namespace {

const char* relayWord(RelayState state) {
  // Any state other than on or off, such as a relay not in use, gives an empty field.
  return state == RelayState::kOn ? "ON" : state == RelayState::kOff ? "OFF" : "";
}

struct CsvDownload {
  CsvDownload(HistoryReadingPages p, DownloadSlots::Slot s)
      : pages(std::move(p)), slot(std::move(s)) {}

  ChunkStep next(std::string& out) {
    if (!first.empty()) {
      out.append(first);
      // Swapping with an empty string frees the buffer, where clear() would keep its capacity. It
      // also sends the next call on to the pages.
      std::string().swap(first);
      return ChunkStep::kMore;
    }
    if (pages.done()) return ChunkStep::kDone;
    const size_t before = out.size();
    std::string error;
    if (!pages.next([&](const Reading& r) { appendCsvLine(out, r); }, error)) {
      return ChunkStep::kFailed;
    }
    // Never kDone with a piece: the last page ends in a call of its own.
    return out.size() > before || !pages.done() ? ChunkStep::kMore : ChunkStep::kDone;
  }

  HistoryReadingPages pages;
  DownloadSlots::Slot slot;
  std::string first{kHistoryCsvHeader};
};

}  // namespace

void appendCsvLine(std::string& out, const Reading& r) {
  appendIsoTime(out, r.timeMs * 1000, 3);
  out.push_back(',');
  appendTenths(out, r.temperature);
  out.push_back(',');
  appendTenths(out, r.humidity);
  out.push_back(',');
  out.append(relayWord(r.relay1));
  out.push_back(',');
  out.append(relayWord(r.relay2));
  out.append("\r\n");
}

bool historyCsvSource(const std::filesystem::path& file, const DeviceKey& device,
                      HistoryRange range, size_t pageRows, DownloadSlots::Slot slot,
                      ChunkSource& source, std::string& error) {
  auto download = std::make_shared<CsvDownload>(HistoryReadingPages(file, device, range, pageRows),
                                                std::move(slot));
  // The first page's lines follow the header in `first`, so the first chunk is the header plus
  // that page.
  if (!download->pages.next([&](const Reading& r) { appendCsvLine(download->first, r); }, error)) {
    return false;
  }
  // The copies of a ChunkSource share the one download and its slot.
  source = [download](std::string& out) { return download->next(out); };
  return true;
}

}  // namespace zol
