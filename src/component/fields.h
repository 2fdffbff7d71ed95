// The fields of a component object, and their table by the names the system uses: the
// "state" record of scripted sessions and its "set" step read and write them through it.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <variant>

#include "tpgsim/tpgsimk.h"

namespace tpgsim {

struct TPGSIMKFields {
  // Member objects.
  std::shared_ptr<HostEnvironment> m_HostEnvironment;
  std::unique_ptr<DhTool> m_DhTool;
  std::unique_ptr<std::deque<std::string>> m_FifoQueue;
  std::shared_ptr<VRQTX_SIMK_Remote> gpSIMKRemote;
  std::unique_ptr<Timer> tmrFIFOGet;
  std::unique_ptr<Timer> tmrConnectionControl;
  std::unique_ptr<Timer> TmrStartRemote_Part2;
  std::unique_ptr<Timer> TmrRemoteSteps;
  std::shared_ptr<ConfigDocument> m_cfg;
  std::shared_ptr<ToolMasterDataView> tmdv;

  // Instance fields.
  Integer m_Mode = 0;
  Integer m_Channel = 0;
  bool m_SimLocal = false;
  bool m_SKP = false;
  bool gbBootOK = false;
  bool m_FifoActive = false;
  Long m_FifoRefTick = 0;
  bool m_FifoWaiting = false;
  bool m_ProgEndPending = false;
  bool m_ProgEndReceived = false;
  std::string m_StatusProgInfo;
  Long m_StatusLineNumber = 0;
  std::string m_StatusToolIdent;
  Integer m_StatusDNumber = 0;
  std::string m_RequestedToolName;
  bool m_AlarmReceived = false;
  bool m_WaitForReturn = false;
  Long RemoteMainStep = 0;
  Long m_RemoteSubStep = 0;
  std::string m_SimContrDir;
  std::string NCProgPath;
};

// The fields of `object` and the module state it shares; for the component's own files,
// the state dump and the tests.
TPGSIMKFields& FieldsOf(TPGSIMK& object);
ModuleState& ModuleOf(TPGSIMK& object);

// One entry of the fields table: an object field, a module value or the tool-change queue.
struct FieldEntry {
  using Member =
      std::variant<Integer TPGSIMKFields::*, Long TPGSIMKFields::*, bool TPGSIMKFields::*,
                   std::string TPGSIMKFields::*, Integer ModuleState::*, Long ModuleState::*,
                   std::unique_ptr<std::deque<std::string>> TPGSIMKFields::*>;
  const char* name;
  Member member;
};

// The fields in the order the "state" record shows them; the timers and the panel folders
// come after the object fields, the module values after the timers.
inline constexpr FieldEntry kObjectFields[] = {
    {"m_Mode", &TPGSIMKFields::m_Mode},
    {"m_Channel", &TPGSIMKFields::m_Channel},
    {"m_SimLocal", &TPGSIMKFields::m_SimLocal},
    {"m_SKP", &TPGSIMKFields::m_SKP},
    {"gbBootOK", &TPGSIMKFields::gbBootOK},
    {"m_FifoActive", &TPGSIMKFields::m_FifoActive},
    {"m_FifoRefTick", &TPGSIMKFields::m_FifoRefTick},
    {"m_FifoWaiting", &TPGSIMKFields::m_FifoWaiting},
    {"m_ProgEndPending", &TPGSIMKFields::m_ProgEndPending},
    {"m_ProgEndReceived", &TPGSIMKFields::m_ProgEndReceived},
    {"m_FifoQueue", &TPGSIMKFields::m_FifoQueue},
    {"RemoteMainStep", &TPGSIMKFields::RemoteMainStep},
    {"m_RemoteSubStep", &TPGSIMKFields::m_RemoteSubStep},
    {"m_AlarmReceived", &TPGSIMKFields::m_AlarmReceived},
    {"m_WaitForReturn", &TPGSIMKFields::m_WaitForReturn},
    {"m_RequestedToolName", &TPGSIMKFields::m_RequestedToolName},
    {"m_StatusProgInfo", &TPGSIMKFields::m_StatusProgInfo},
    {"m_StatusLineNumber", &TPGSIMKFields::m_StatusLineNumber},
    {"m_StatusToolIdent", &TPGSIMKFields::m_StatusToolIdent},
    {"m_StatusDNumber", &TPGSIMKFields::m_StatusDNumber},
    {"m_SimContrDir", &TPGSIMKFields::m_SimContrDir},
};

inline constexpr FieldEntry kModuleFields[] = {
    {"g_TPGSimTools", &ModuleState::g_TPGSimTools},
    {"g_MainTime", &ModuleState::g_MainTime},
    {"g_IdleTime", &ModuleState::g_IdleTime},
};

struct TimerEntry {
  const char* name;
  std::unique_ptr<Timer> TPGSIMKFields::*member;
};

inline constexpr TimerEntry kTimers[] = {
    {"tmrFIFOGet", &TPGSIMKFields::tmrFIFOGet},
    {"tmrConnectionControl", &TPGSIMKFields::tmrConnectionControl},
    {"TmrStartRemote_Part2", &TPGSIMKFields::TmrStartRemote_Part2},
    {"TmrRemoteSteps", &TPGSIMKFields::TmrRemoteSteps},
};

}  // namespace tpgsim
