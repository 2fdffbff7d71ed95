// The tool master-data exchange: a view per request, the record read, the geometry
// telegram sent, the view closed.
#include "component/fields.h"
#include "remote/geometry_telegram.h"
#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"
#include "util/numbers.h"
#include "util/trap.h"

namespace tpgsim {

void TPGSIMK::OnGetMasterdataFromView(std::string& ToolName) {
  Trap(
      [&] {
        setViewNothing();
        if (!f_->tmdv) {
          std::shared_ptr<ToolMasterDataView> view = host_.create_view();
          Deref(view).SetEventSink(this);
          f_->tmdv = view;
          f_->tmdv->SetViewName("TPG");
          Trace().WriteTrace(kSourceRemoteAnswers,
                             "gpSIMKRemote_OnGetMasterdataFromView(): DBView [" +
                                 f_->tmdv->ViewName() + "] neu angelegt.");
        }
        f_->m_RequestedToolName = ToolName;
        f_->tmdv->SelectTool(ToolName, "", "", 1, "");
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, f.number(),
                           ".gpSIMKRemote_OnGetMasterdataFromView()-> " + f.description());
      });
}

void TPGSIMK::OnViewChange(Long& RecordCount, std::string& ViewName) {
  (void)RecordCount;
  (void)ViewName;
  Trap(
      [&] {
        if (!f_->tmdv) return;
        if (f_->tmdv->RecordCount() > 0) {
          std::shared_ptr<MasterDataRecord> record = host_.create_record();
          Deref(record).SetRecordKey(Deref(f_->tmdv->Item(1)).RecordKey());
          Trace().WriteTrace(kSourceRemoteAnswers,
                             ".tmdv_OnViewChange() lese vorhandenen Stammdatensatz.");
          f_->tmdv->ReadToolMasterData(record, 1, "", -1, "", 0);
        } else {
          SendGeometry(TelegramWithoutMasterData(f_->m_RequestedToolName));
        }
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, f.number(),
                           ".tmdv_OnViewChange()-> " + f.description());
        setViewNothing();
      });
}

void TPGSIMK::OnToolMasterDataReaded(Long& RecordNo, std::string& RecordKey,
                                     std::shared_ptr<ToolMasterData>& MasterData) {
  (void)RecordNo;
  (void)RecordKey;
  Trap(
      [&] {
        if (!MasterData) return;
        const std::shared_ptr<ToolMasterData> held = MasterData;
        std::optional<std::string> telegram =
            BuildGeometryTelegram(Trace(), held->XmlNode(), f_->m_RequestedToolName);
        // A record without edges still ends the exchange, or the simulator would wait for
        // an answer that never comes.
        SendGeometry(telegram ? *telegram : TelegramWithoutMasterData(f_->m_RequestedToolName));
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, f.number(),
                           ".tmdv_OnToolMasterDataReaded()-> " + f.description());
        setViewNothing();
      });
}

void TPGSIMK::OnAbort(Long& ErrorCode, std::string& ErrorDescription) {
  Trap(
      [&] {
        Trace().WriteError(
            kSourceComponent, RoundToInteger(ErrorCode),
            ".tmdv_OnAbort()Stammdatensatz lesen für TPG fehlgeschlagen-> " + ErrorDescription);
        SendGeometry(TelegramWithoutMasterData(f_->m_RequestedToolName));
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, f.number(), ".tmdv_OnAbort()-> " + f.description());
      });
}

void TPGSIMK::setViewNothing() {
  Trap(
      [&] {
        if (!f_->tmdv) return;
        f_->tmdv->CloseView();
        f_->tmdv.reset();
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, f.number(), ".setViewNothing()-> " + f.description());
      });
}

// Hands the telegram over and ends the exchange; a refused send is not repeated.
void TPGSIMK::SendGeometry(std::string telegram) {
  const bool sent = Deref(f_->gpSIMKRemote).SendToolGeometry(telegram);
  setViewNothing();
  if (!sent) {
    Trace().WriteError(
        kSourceComponent, 0,
        ".tmdv_OnToolMasterDataReaded()-> Winsock Telegrammsendung der Geometriedaten gescheitert");
  }
}

}  // namespace tpgsim
