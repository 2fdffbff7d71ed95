#include "tpgsim/host/remote_messages.h"

namespace tpgsim {

void RaiseRemoteEvent(RemoteSimulationEvents& sink, RemoteEvent event, RemoteArgs& a) {
  auto L = [&](std::size_t i) -> Long& { return std::get<Long>(a.at(i)); };
  auto I = [&](std::size_t i) -> Integer& { return std::get<Integer>(a.at(i)); };
  auto S = [&](std::size_t i) -> std::string& { return std::get<std::string>(a.at(i)); };
  auto B = [&](std::size_t i) -> bool& { return std::get<bool>(a.at(i)); };
  switch (event) {
    case RemoteEvent::kOnAcceptConnection:
      return sink.OnAcceptConnection(B(0));
    case RemoteEvent::kOnCurrentLine:
      return sink.OnCurrentLine(S(0));
    case RemoteEvent::konInfo:
      return sink.onInfo(S(0));
    case RemoteEvent::kOnCutCount:
      return sink.OnCutCount(S(0));
    case RemoteEvent::konSaveStatus:
      return sink.onSaveStatus();
    case RemoteEvent::kOnGetMasterdataFromView:
      return sink.OnGetMasterdataFromView(S(0));
    case RemoteEvent::kOnGetReturn:
      return sink.OnGetReturn(S(0));
    case RemoteEvent::kOnRunError:
      return sink.OnRunError(S(0));
    case RemoteEvent::kOnEndProgram:
      return sink.OnEndProgram(L(0), L(1));
    case RemoteEvent::kOnNewTool:
      return sink.OnNewTool(L(0), S(1), L(2), S(3), L(4), S(5), L(6));
    case RemoteEvent::konSimDialog:
      return sink.onSimDialog(I(0), S(1));
    case RemoteEvent::kOnStartStatus:
      return sink.OnStartStatus(S(0), L(1), L(2), L(3), S(4), I(5));
  }
}

bool CallRemoteOperation(VRQTX_SIMK_Remote& target, RemoteOp op, RemoteArgs& a) {
  auto L = [&](std::size_t i) -> Long& { return std::get<Long>(a.at(i)); };
  auto I = [&](std::size_t i) -> Integer& { return std::get<Integer>(a.at(i)); };
  auto S = [&](std::size_t i) -> std::string& { return std::get<std::string>(a.at(i)); };
  switch (op) {
    case RemoteOp::kProgStop:
      return target.ProgStop(), false;
    case RemoteOp::kProgReset:
      return target.ProgReset(), false;
    case RemoteOp::kPrepareSimulation:
      return target.PrepareSimulation(), false;
    case RemoteOp::kSetVDIVariable:
      return target.SetVDIVariable(L(0)), false;
    case RemoteOp::kProgSelect:
      return target.ProgSelect(L(0), S(1), S(2)), false;
    case RemoteOp::kSIMProgStart:
      return target.SIMProgStart(I(0));
    case RemoteOp::kSIMKRun:
      return target.SIMKRun(), false;
    case RemoteOp::kUpdateMachineData:
      return target.UpdateMachineData(), false;
    case RemoteOp::kUpdateCycles:
      return target.UpdateCycles(), false;
    case RemoteOp::kContinueCycleLoad:
      return target.ContinueCycleLoad(), false;
    case RemoteOp::kSetSleepTime:
      return target.SetSleepTime(S(0)), false;
    case RemoteOp::kSetConnectionParams:
      return target.SetConnectionParams(S(0)), false;
    case RemoteOp::kUpdateToolOffsets:
      return target.UpdateToolOffsets(), false;
    case RemoteOp::kSendToolGeometry:
      return target.SendToolGeometry(S(0));
    case RemoteOp::kSaveSimulation:
      return target.SaveSimulation(), false;
  }
  return false;
}

}  // namespace tpgsim
