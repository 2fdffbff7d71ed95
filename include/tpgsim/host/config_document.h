// The host's configuration document: configuration nodes with XML elements.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>

namespace tpgsim {

// A configuration node. Its element stays valid while the node is held.
class ConfigNode {
 public:
  virtual ~ConfigNode() = default;
  virtual std::string NodeId() = 0;
  virtual pugi::xml_node xmlElement() = 0;
};

class ConfigDocument {
 public:
  virtual ~ConfigDocument() = default;
  // The node with this id, or null.
  virtual std::shared_ptr<ConfigNode> GetNodeById(const std::string& id) = 0;
  virtual std::shared_ptr<ConfigNode> RootNodeLocal() = 0;
  virtual std::shared_ptr<ConfigNode> PredecessorNode() = 0;
};

}  // namespace tpgsim
