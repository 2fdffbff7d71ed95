#include "host/nc/virtual_nc_link.h"

#include <utility>

namespace tpgsim {

VirtualNcLink::VirtualNcLink(std::shared_ptr<VirtualNc> nc, Recorder recorder)
    : nc_(std::move(nc)), recorder_(std::move(recorder)) {
  if (!nc_) throw Failure::ObjectNotSet();
}

template <typename Operation>
void VirtualNcLink::Carry(NcLinkRecord record, Operation&& operation) {
  try {
    std::forward<Operation>(operation)(record);
  } catch (...) {
    if (recorder_) recorder_(record);
    throw;
  }
  if (recorder_) recorder_(record);
}

void VirtualNcLink::SetOperation(Integer code) {
  switch (code) {
    case kLinkReset:
      nc_->CheckOperation(code);
      following_ = false;
      return;
    case kLinkStartRequest:
      nc_->CheckOperation(code);
      nc_->StartLink(topic_, item_);
      following_ = true;
      return;
    case kLinkEnd:
      nc_->CheckOperation(code);
      following_ = false;
      return;
    case kLinkRequest:
      Carry({"request", item_, std::nullopt, std::nullopt}, [&](NcLinkRecord& record) {
        nc_->CheckOperation(code);
        std::string reply = nc_->Request(topic_, item_);
        caption_ = reply;
        data_ = reply;
        record.reply = std::move(reply);
      });
      return;
    case kLinkExecute:
      Carry({"execute", std::nullopt, data_, std::nullopt}, [&](NcLinkRecord&) {
        nc_->CheckOperation(code);
        nc_->Execute(topic_, data_);
      });
      return;
    case kLinkPoke:
      Carry({"poke", item_, data_, std::nullopt}, [&](NcLinkRecord&) {
        nc_->CheckOperation(code);
        nc_->Poke(topic_, item_, data_);
      });
      return;
    default:
      throw Failure(kAutomationError, "NC link: operation " + std::to_string(code) + " unknown");
  }
}

std::string VirtualNcLink::Data() { return following_ ? nc_->Follow(item_) : data_; }

}  // namespace tpgsim
