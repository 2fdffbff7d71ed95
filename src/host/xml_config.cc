#include "host/xml_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

namespace tpgsim {
namespace {

class XmlConfigNode : public ConfigNode {
 public:
  XmlConfigNode(std::shared_ptr<const void> owner, std::string id, pugi::xml_node element)
      : owner_(std::move(owner)), id_(std::move(id)), element_(element) {}
  std::string NodeId() override { return id_; }
  pugi::xml_node xmlElement() override { return element_; }

 private:
  std::shared_ptr<const void> owner_;  // keeps the document alive
  std::string id_;
  pugi::xml_node element_;
};

// Where the parser stopped, as a person finds it in an editor.
std::string Position(const std::string& xml, std::ptrdiff_t offset) {
  const std::size_t end =
      std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)), xml.size());
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(xml.begin(), xml.begin() + end, '\n'));
  const std::size_t newline = end == 0 ? std::string::npos : xml.rfind('\n', end - 1);
  const std::size_t column = newline == std::string::npos ? end + 1 : end - newline;
  return fmt::format("at offset {} (line {}, column {})", end, line, column);
}

std::unique_ptr<pugi::xml_document> Parse(const std::string& xml, const std::string& what) {
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result result = doc->load_buffer(xml.data(), xml.size());
  if (!result) {
    throw Failure(kInvalidArgument,
                  fmt::format("Malformed XML in {}: {} {}", what, result.description(),
                              Position(xml, result.offset)));
  }
  if (!doc->document_element()) {
    throw Failure(kInvalidArgument, "Malformed XML in " + what + ": no element");
  }
  return doc;
}

}  // namespace

std::shared_ptr<XmlConfigDocument> XmlConfigDocument::FromFragments(
    const std::vector<std::pair<std::string, std::string>>& nodes, const std::string& root_local,
    const std::string& predecessor) {
  auto doc = std::make_shared<XmlConfigDocument>();
  for (const auto& [id, xml] : nodes) {
    doc->documents_.push_back(Parse(xml, "node " + id));
    doc->nodes_.emplace_back(id, doc->documents_.back()->document_element());
  }
  doc->documents_.push_back(Parse(root_local, "root_local"));
  doc->root_local_ = doc->documents_.back()->document_element();
  doc->documents_.push_back(Parse(predecessor, "predecessor"));
  doc->predecessor_ = doc->documents_.back()->document_element();
  return doc;
}

std::shared_ptr<XmlConfigDocument> XmlConfigDocument::FromFile(FileSystem& files,
                                                               const std::string& path) {
  auto doc = std::make_shared<XmlConfigDocument>();
  doc->documents_.push_back(Parse(files.ReadFile(path), path));
  pugi::xml_node top = doc->documents_.back()->document_element();
  for (pugi::xml_node node : top.children("ConfigNode")) {
    doc->nodes_.emplace_back(node.attribute("NodeId").value(), node);
  }
  doc->root_local_ = top.child("RootNodeLocal");
  doc->predecessor_ = top.child("PredecessorNode");
  if (!doc->root_local_) doc->root_local_ = top.append_child("RootNodeLocal");
  if (!doc->predecessor_) doc->predecessor_ = top.append_child("PredecessorNode");
  return doc;
}

std::shared_ptr<ConfigNode> XmlConfigDocument::Wrap(const std::string& id, pugi::xml_node element) {
  return std::make_shared<XmlConfigNode>(shared_from_this(), id, element);
}

std::shared_ptr<ConfigNode> XmlConfigDocument::GetNodeById(const std::string& id) {
  for (const auto& [node_id, element] : nodes_) {
    if (node_id == id) return Wrap(node_id, element);
  }
  return nullptr;
}

std::shared_ptr<ConfigNode> XmlConfigDocument::RootNodeLocal() {
  return Wrap(root_local_.name(), root_local_);
}

std::shared_ptr<ConfigNode> XmlConfigDocument::PredecessorNode() {
  return Wrap(predecessor_.name(), predecessor_);
}

std::shared_ptr<ConfigNode> MakeIdNode(const std::string& id) {
  auto doc = std::make_shared<pugi::xml_document>();
  pugi::xml_node element = doc->append_child("Node");
  return std::make_shared<XmlConfigNode>(doc, id, element);
}

}  // namespace tpgsim
