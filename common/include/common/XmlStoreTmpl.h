// The typed operations of the XML store over a text type T (the text handed back to callers);
// every name, path, value or XML text handed in is a wide text (null reads as empty).
#pragma once

#include "common/XmlStoreRoot.h"
#include "platform/base.h"

template <class T, class C = char16_t>
class XmlStoreTmpl : public virtual XmlStoreRoot {
 public:
  // Re-creates the document from the text; false for a text that does not parse.
  virtual bool ParseXML(const C* xml) = 0;
  // The document element's markup (no declaration or nodes outside it).
  virtual bool GetXML(T& xml) = 0;
  // The current node's markup.
  virtual bool GetContextXML(T& xml) = 0;
  virtual bool SetContext(const C* path) = 0;
  virtual bool GetCurrentNodeName(T& name) = 0;
  // A new element appended under the current node (or as the document element), made current.
  virtual bool CreateNodeNS(const C* name, const C* namespaceUri) = 0;
  virtual bool CreateNode(const C* name) = 0;
  virtual bool SetAttribute(const C* name, const C* value) = 0;
  virtual bool GetAttribute(const C* name, T& value) = 0;
  virtual bool SetAttributeInt(const C* name, platform::LONG value) = 0;
  virtual platform::ULONG GetAttributeLength(const C* name) = 0;
  virtual platform::LONG GetAttributeInt(const C* name, platform::LONG defaultValue) = 0;
  virtual bool RemoveAttribute(const C* name) = 0;
  virtual bool SetCurrentNodeText(const C* text) = 0;
  // The node at path from the current node (or the current node, or a new child) gets the value.
  virtual bool SetString(const C* path, const C* value) = 0;
  virtual bool SetInt(const C* path, platform::LONG value) = 0;
  virtual bool GetCurrentNodeText(T& text) = 0;
  virtual bool GetString(const C* path, T& text) = 0;
  virtual platform::ULONG GetStringLength(const C* path) = 0;
  virtual platform::LONG GetInt(const C* path, platform::LONG defaultValue) = 0;
  virtual bool SaveXMLFile(const C* path) = 0;
  virtual bool ParseXMLFile(const C* path) = 0;
  virtual bool AddSchema(const C* namespaceUri, const C* schema) = 0;
  virtual bool RemoveSchemas() = 0;
  virtual bool Validate() = 0;
};
