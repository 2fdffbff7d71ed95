// Everything the component reaches outside itself. The services outlive every
// component object and are never owned by it.
#pragma once

#include <functional>
#include <memory>

#include "tpgsim/host/beeper.h"
#include "tpgsim/host/config_document.h"
#include "tpgsim/host/file_system.h"
#include "tpgsim/host/host_environment.h"
#include "tpgsim/host/locale.h"
#include "tpgsim/host/message_loop.h"
#include "tpgsim/host/nc_link.h"
#include "tpgsim/host/profile_files.h"
#include "tpgsim/host/registry.h"
#include "tpgsim/host/remote_simulation.h"
#include "tpgsim/host/tool_master_data_view.h"
#include "tpgsim/host/tool_plan.h"
#include "tpgsim/host/trace_service.h"

namespace tpgsim {

struct Host {
  FileSystem& files;
  RegistryStore& registry;
  ProfileFiles& profiles;
  TraceService& trace;
  MessageLoop& loop;
  Clock& clock;
  Beeper& beeper;
  Locale& locale;
  // Factories for the objects a component creates; each may raise Failure.
  std::function<std::shared_ptr<HostEnvironment>()> create_environment;
  std::function<std::shared_ptr<VRQTX_SIMK_Remote>()> create_remote;
  std::function<std::shared_ptr<VexaHelper>()> create_link;
  std::function<std::shared_ptr<ToolMasterDataView>()> create_view;
  std::function<std::shared_ptr<MasterDataRecord>()> create_record;
};

}  // namespace tpgsim
