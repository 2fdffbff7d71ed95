// Lines of a file that the NC link copies into its pipe, read piece by piece.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tpgsim {

class DhTool;

// Whole lines of the pipe taken over from the reader: `head` (the line that began in the
// piece before, with what came before it, may be empty), then `piece` from `begin` to
// `end`; both end with a line feed where they are not empty.
struct PipeLines {
  std::string head;
  std::string piece;
  std::size_t begin = 0;
  std::size_t end = 0;

  std::string_view Body() const { return std::string_view(piece).substr(begin, end - begin); }
  std::size_t size() const { return head.size() + end - begin; }
};

// Cuts the pipe's pieces into lines, each still ending with its line feed. The pipe ends
// at the first empty piece or refused request; a piece "#" is data like any other, so the
// lines do not depend on where the pieces are cut. Text after the last line feed is never
// returned. The cost per byte does not depend on the piece size. Loop thread only.
class PipeLineReader {
 public:
  // The next piece, nullopt for a refused request.
  using PieceSource = std::function<std::optional<std::string>()>;

  // Asks next_piece for every piece; between_pieces (may be empty) runs before each piece
  // but the first (the machine-data alignment yields there).
  PipeLineReader(PieceSource next_piece, std::function<void()> between_pieces);
  // Reads the pipe "@TOOLSIMPIPE" through `tool`, which must outlive the reader.
  PipeLineReader(DhTool& tool, std::function<void()> between_pieces);

  // The next line as a view into the reader's buffer, valid until the next call; false
  // once the pipe has ended. Raises what next_piece and between_pieces raise.
  bool Next(std::string_view& line);
  // The same, copied into `line`.
  bool Next(std::string& line);
  // The whole lines of the next piece (at least one) taken over, so that they can be
  // worked on elsewhere while the pipe is read on: only the start of a line left at the
  // piece's end is copied. False once the pipe has ended. Mixes with Next.
  bool TakeLines(PipeLines& lines);
  // True when the pipe ended on a refused request rather than an empty piece.
  bool Refused() const { return refused_; }

 private:
  // Adds the next piece to the buffer; false once the pipe has ended.
  bool More();

  PieceSource next_piece_;
  std::function<void()> between_pieces_;
  // The next piece into `piece`; false once the pipe has ended.
  bool Fetch(std::string& piece);

  std::string buffer_;
  std::size_t start_ = 0;  // where the unread part of buffer_ begins
  std::size_t scan_ = 0;   // where the search for the next line feed goes on
  bool asked_ = false;
  bool ended_ = false;
  bool refused_ = false;
};

}  // namespace tpgsim
