// A saved navigation position of an XML store.
#pragma once

#include <memory>

#include "common/XmlNodeRef.h"

class XmlNodeList;

// Made by SaveContext, owned by the caller, freed only by FreeContext. Each member is a reference
// of its own: the saved nodes stay valid whatever happens to the store or its document meanwhile.
struct StoreContext {
  XmlNodeRef context;
  XmlNodeRef cursor;
  std::shared_ptr<XmlNodeList> selection;
};
