#include "relay/line_reader.h"

namespace {
void dropCR(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}
}  // namespace

tarvError tarvLineTooLongError() {
  return tarvError("relay line longer than 65536 bytes");
}

tarvStatus tarvLineReader::feed(std::string_view chunk) {
  if (failed_) return tarvFail(tarvLineTooLongError());
  while (!chunk.empty()) {
    const auto lf = chunk.find('\n');
    const auto piece = chunk.substr(0, lf);
    if (partial_.size() + piece.size() > maxLine_) {
      failed_ = true;
      partial_.clear();
      return tarvFail(tarvLineTooLongError());
    }
    partial_.append(piece);
    if (lf == std::string_view::npos) break;
    dropCR(partial_);
    lines_.push_back(std::move(partial_));
    partial_.clear();
    chunk.remove_prefix(lf + 1);
  }
  return {};
}

void tarvLineReader::finish() {
  if (finished_ || failed_) return;
  finished_ = true;
  if (partial_.empty()) return;
  dropCR(partial_);
  lines_.push_back(std::move(partial_));
  partial_.clear();
}

std::optional<std::string> tarvLineReader::next() {
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}
