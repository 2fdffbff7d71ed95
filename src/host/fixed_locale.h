// A locale with a decimal separator fixed when it is made: the real host takes it from its
// settings or the user's locale, scripted sessions and tests from their setup.
#pragma once

#include "tpgsim/host/locale.h"

namespace tpgsim {

class FixedLocale : public Locale {
 public:
  explicit FixedLocale(char separator) : separator_(separator) {}
  char DecimalSeparator() override { return separator_; }

 private:
  char separator_;
};

}  // namespace tpgsim
