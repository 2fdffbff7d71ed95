// The default system beep, the one sound the component makes.
#pragma once

namespace tpgsim {

// Loop thread only.
class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void Beep() = 0;
};

}  // namespace tpgsim
