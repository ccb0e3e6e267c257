// The changes made to one document since a point, kept so that they can be taken back exactly,
// and what each changed element held at that point, so that a series of changes that comes back
// to the same tree can be told from one that does not.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace xmlstore {

class ChangeJournal {
 public:
  // Before a change of what `container` holds (its attributes or children; for an attribute, the
  // value it holds). Call before every change.
  void Touch(xmlNodePtr container);
  // After a node was linked into the tree.
  void Linked(xmlNodePtr node);
  // Before a node is unlinked from the tree.
  void Unlinking(xmlNodePtr node);
  // Before the content of a text, CDATA, comment or processing instruction is replaced.
  void ContentReplacing(xmlNodePtr node);
  // A change no entry describes: the changes can no longer be taken back.
  void Broken() { m_broken = true; }

  // Takes every change back, newest first. Nodes taken out of the tree go to `orphans`; nodes put
  // back into it leave it. False (nothing done) when the journal is broken.
  bool Undo(std::vector<xmlNodePtr>& orphans);
  // Whether every changed element holds again what it held at the start: the same attributes in
  // the same order, the same child elements, texts of the same content.
  bool Unchanged() const;

 private:
  struct Entry {
    enum Kind { kLinked, kUnlinked, kContent } kind;
    xmlNodePtr node;
    xmlNodePtr parent = nullptr;  // kUnlinked: where it was
    xmlNodePtr prev = nullptr;
    bool hadContent = false;  // kContent: the content it had
    std::string content;
  };
  struct Held {
    struct Attribute {
      std::string name, prefix, href, value;
    };
    struct Child {
      xmlNodePtr node;
      std::string content;
    };
    std::vector<Attribute> attributes;
    std::vector<Child> children;
  };
  static Held Snapshot(xmlNodePtr owner);

  std::vector<Entry> m_entries;
  std::unordered_map<xmlNodePtr, Held> m_held;  // by element (or document) at its first change
  bool m_broken = false;
};

}  // namespace xmlstore
