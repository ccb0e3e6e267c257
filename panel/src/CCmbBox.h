// The driver-settings combo box. Inside a native property sheet Qt cannot place the drop-down list
// relative to the sheet's window, so the box moves the list's native window below itself.
#pragma once

#include <QComboBox>

class CCmbBox : public QComboBox {
 public:
  explicit CCmbBox(QWidget* parent = nullptr);

  void setSheetFlag(bool inSheet) { m_bInSheet = inSheet; }
  bool sheetFlag() const { return m_bInSheet; }

  void showPopup() override;

 private:
  bool m_bInSheet = false;
};
