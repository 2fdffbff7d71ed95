// What a rewriter tells the copy of a line it was given to rewrite alone: beside the
// copy, without its state and without a trace line.
#pragma once

namespace tpgsim {

// The line needs Rewrite, in order with the others.
inline constexpr int kOnlyRewrite = -1;
// The line is rewritten; nothing more to do.
inline constexpr int kRewrittenAlone = 0;
// A code above 0: the line is rewritten, and the rewriter's AfterAlone(code, received,
// written) must still run, in order with the others.

}  // namespace tpgsim
