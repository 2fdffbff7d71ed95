#include "remote/xml_dom_helper.h"

#include "tpgsim/trace_sources.h"
#include "util/numbers.h"
#include "util/trap.h"
#include "util/xml.h"

namespace tpgsim {
namespace {

std::string XmlFailureText(const char* operation, const Failure& f) {
  return std::string("XMLDomHelper.") + operation + ": Err=" + f.description() + " [" +
         std::to_string(f.number()) + "]";
}

}  // namespace

std::string getXMLNodeTypedValue(TraceService& trace, pugi::xml_node node, const std::string& xpath,
                                 const std::string& def) {
  std::string result;
  Trap(
      [&] {
        if (!node) {
          result = def;
          return;
        }
        const pugi::xml_node target = xpath.empty() ? node : SelectSingleNode(node, xpath);
        result = target ? VariantToText(NodeTypedValue(target)) : def;
      },
      [&](const Failure& f) {
        trace.WriteError(kSourceXmlReaders, 19, XmlFailureText("getXMLNodeTypedValue", f));
        result.clear();
      });
  return result;
}

std::string getXMLAttrib(TraceService& trace, pugi::xml_node node, const std::string& name,
                         const std::string& def) {
  std::string result;
  Trap(
      [&] {
        if (!node || !node.first_attribute()) {
          result = def;
          return;
        }
        if (name.empty()) throw Failure::TypeMismatch();
        const pugi::xml_attribute target = node.attribute(name.c_str());
        result = target ? std::string(target.value()) : def;
      },
      [&](const Failure& f) {
        trace.WriteError(kSourceXmlReaders, 20, XmlFailureText("getXMLAttrib", f));
        result.clear();
      });
  return result;
}

}  // namespace tpgsim
