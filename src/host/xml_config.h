// The configuration document over pugixml, and the XML value readings the readers use.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tpgsim/automation.h"
#include "tpgsim/host/config_document.h"
#include "tpgsim/host/file_system.h"
#include "util/xml.h"

namespace tpgsim {

// A configuration document held in memory. Nodes are XML elements under which the
// settings paths ("Modules/...") are looked up.
class XmlConfigDocument : public ConfigDocument,
                          public std::enable_shared_from_this<XmlConfigDocument> {
 public:
  // Builds from one element text per node (id, xml), the local root and the third node.
  // Malformed XML raises Failure 5 naming the part.
  static std::shared_ptr<XmlConfigDocument> FromFragments(
      const std::vector<std::pair<std::string, std::string>>& nodes, const std::string& root_local,
      const std::string& predecessor);

  // Reads a document file:
  //   <qtx_cfg>
  //     <ConfigNode NodeId="N1"> ...settings elements... </ConfigNode>   (any number)
  //     <RootNodeLocal> ... </RootNodeLocal>
  //     <PredecessorNode> ... </PredecessorNode>
  //   </qtx_cfg>
  // A missing RootNodeLocal or PredecessorNode counts as an empty element. Raises
  // Failure (53, 75 from the file system; 5 for malformed XML, with pugixml's reason and
  // where it stopped: "at offset N (line L, column C)").
  static std::shared_ptr<XmlConfigDocument> FromFile(FileSystem& files, const std::string& path);

  std::shared_ptr<ConfigNode> GetNodeById(const std::string& id) override;
  std::shared_ptr<ConfigNode> RootNodeLocal() override;
  std::shared_ptr<ConfigNode> PredecessorNode() override;

  XmlConfigDocument() = default;

 private:
  std::shared_ptr<ConfigNode> Wrap(const std::string& id, pugi::xml_node element);

  std::vector<std::unique_ptr<pugi::xml_document>> documents_;
  std::vector<std::pair<std::string, pugi::xml_node>> nodes_;
  pugi::xml_node root_local_;
  pugi::xml_node predecessor_;
};

// A node that is only an id with an empty element, as a tool plan carries it.
std::shared_ptr<ConfigNode> MakeIdNode(const std::string& id);

}  // namespace tpgsim
