#include "ncaccess/pipe_line_reader.h"

#include <cstring>
#include <utility>

#include "ncaccess/dh_tool.h"

namespace tpgsim {

PipeLineReader::PipeLineReader(PieceSource next_piece, std::function<void()> between_pieces)
    : next_piece_(std::move(next_piece)), between_pieces_(std::move(between_pieces)) {}

PipeLineReader::PipeLineReader(DhTool& tool, std::function<void()> between_pieces)
    : PipeLineReader([&tool] { return tool.RequestValue("@TOOLSIMPIPE"); },
                     std::move(between_pieces)) {}

bool PipeLineReader::Next(std::string& line) {
  std::string_view view;
  if (!Next(view)) return false;
  line.assign(view);
  return true;
}

bool PipeLineReader::Next(std::string_view& line) {
  for (;;) {
    const auto feed = buffer_.find('\n', scan_);
    if (feed != std::string::npos) {
      line = std::string_view(buffer_).substr(start_, feed + 1 - start_);
      start_ = scan_ = feed + 1;
      return true;
    }
    scan_ = buffer_.size();
    if (!More()) return false;
  }
}

bool PipeLineReader::TakeLines(PipeLines& lines) {
  lines.head.clear();
  lines.begin = lines.end = 0;
  // Whole lines that Next left in the buffer go first, on their own.
  if (const auto* last = static_cast<const char*>(
          ::memrchr(buffer_.data() + scan_, '\n', buffer_.size() - scan_))) {
    const auto end = static_cast<std::size_t>(last - buffer_.data()) + 1;
    lines.head.assign(buffer_, start_, end - start_);
    lines.piece.clear();
    start_ = scan_ = end;
    return true;
  }
  std::string piece;
  for (;;) {
    if (!Fetch(piece)) {
      scan_ = buffer_.size();
      return false;
    }
    const auto first = piece.find('\n');
    if (first == std::string::npos) {
      // Only part of a line: it waits in the buffer for the rest.
      if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
      }
      buffer_ += piece;
      continue;
    }
    const auto last = piece.rfind('\n');
    lines.head.assign(buffer_, start_);
    lines.head.append(piece, 0, first + 1);
    buffer_.assign(piece, last + 1);
    start_ = scan_ = 0;
    lines.begin = first + 1;
    lines.end = last + 1;
    lines.piece = std::move(piece);
    return true;
  }
}

bool PipeLineReader::Fetch(std::string& piece) {
  if (ended_) return false;
  if (asked_ && between_pieces_) between_pieces_();
  asked_ = true;
  std::optional<std::string> next = next_piece_();
  if (!next || next->empty()) {
    ended_ = true;
    refused_ = !next;
    return false;
  }
  piece = std::move(*next);
  return true;
}

bool PipeLineReader::More() {
  std::string piece;
  if (!Fetch(piece)) return false;
  if (start_ == buffer_.size()) {
    // Everything handed out: the piece becomes the buffer, without a copy.
    buffer_.swap(piece);
    start_ = scan_ = 0;
    return true;
  }
  // Drop what has been handed out before the buffer grows, so a long file never
  // accumulates and small pieces never move the rest of the buffer each time.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  buffer_ += piece;
  return true;
}

}  // namespace tpgsim
