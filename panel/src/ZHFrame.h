// A frame class the designer forms may promote to; it carries only its meta-object.
#pragma once

#include <QFrame>

class ZHFrame : public QFrame {
  Q_OBJECT

 public:
  explicit ZHFrame(QWidget* parent = nullptr) : QFrame(parent) {}
};
