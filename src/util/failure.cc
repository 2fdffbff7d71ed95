#include <exception>
#include <new>

#include "tpgsim/automation.h"

namespace tpgsim {

Failure CurrentFailure() {
  try {
    throw;
  } catch (const Failure& f) {
    return f;
  } catch (const std::bad_alloc&) {
    return {kOutOfMemory, "Out of memory"};
  } catch (const std::exception& e) {
    return {kInternalError, std::string("Internal error: ") + e.what()};
  } catch (...) {
    return {kInternalError, "Internal error"};
  }
}

}  // namespace tpgsim
