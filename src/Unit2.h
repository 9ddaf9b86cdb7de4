// The About window: the program's name, version and maker, and how to choose an address-echo site.
#pragma once

#include "platform/Form.h"
#include "ui_Unit2.h"

class TFormAbout : public TForm, public Ui::TFormAbout {
  Q_OBJECT
public:
  explicit TFormAbout(QWidget* parent = nullptr);

  void ButtonCloseClick(QObject* Sender);
};

extern TFormAbout* FormAbout;
