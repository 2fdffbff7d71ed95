// The trace source numbers under which the system writes its lines.
#pragma once

#include "tpgsim/automation.h"

namespace tpgsim {

enum TraceSource : Long {
  kSourceXmlReaders = 1003,     // failure lines of the two XML readers
  kSourceNcAccess = 6101,       // NC data access, configuration readers, the queue drain's failures
  kSourceAlignment = 6102,      // machine-data and tool-offset alignment
  kSourceWatchdog = 6103,       // the local start watchdog
  kSourceComponent = 6104,      // the component class
  kSourceUtilities = 6105,      // the text and time utilities, the program-end handler's failures
  kSourceRemoteAnswers = 6201,  // remote answers and the master-data view
};

}  // namespace tpgsim
