// The regional settings that the component honours: number texts it reads from the user
// follow them, everything it writes uses ".".
#pragma once

namespace tpgsim {

class Locale {
 public:
  virtual ~Locale() = default;
  virtual char DecimalSeparator() = 0;
};

}  // namespace tpgsim
