// The operations several control wrappers share, written once: each wrapper names its control with
// control() and takes the groups that fit it. Like every wrapper operation, each does nothing on a
// wrapper whose control was never connected and answers the empty value (CGuiObject.h).
#pragma once

#include <string>

#include "foundation/TString.h"

// show / hide, for every view wrapper.
template <class D>
class TGuiViewOperations {
 public:
  void show(bool visible) {
    if (auto* c = self().control()) c->setHidden(!visible);
  }
  bool isHidden() const {
    auto* c = self().control();
    return c ? c->isHidden() : true;
  }

 private:
  const D& self() const { return static_cast<const D&>(*this); }
};

// enable / disable, for buttons, fields, pop-ups, tables, steppers.
template <class D>
class TGuiEnableOperations {
 public:
  void enable(bool enabled) {
    if (auto* c = self().control()) c->setEnabled(enabled);
  }
  bool isEnabled() const {
    auto* c = self().control();
    return c ? c->isEnabled() : false;
  }

 private:
  const D& self() const { return static_cast<const D&>(*this); }
};

// set / get text as UTF-8, for text fields and secure fields.
template <class D>
class TGuiTextOperations {
 public:
  void setText(const TString& text) {
    if (auto* c = self().control()) c->setStringValue(std::string(text.c_str(), static_cast<size_t>(text.length())));
  }
  TString text() const {
    auto* c = self().control();
    return c ? TString::fromBytes(c->stringValue().data(), static_cast<int32_t>(c->stringValue().size())) : TString();
  }

 private:
  const D& self() const { return static_cast<const D&>(*this); }
};

// set / get number, for text fields and steppers.
template <class D>
class TGuiNumberOperations {
 public:
  void setNumber(int64_t number) {
    if (auto* c = self().control()) c->setIntegerValue(number);
  }
  int64_t number() const {
    auto* c = self().control();
    return c ? c->integerValue() : 0;
  }

 private:
  const D& self() const { return static_cast<const D&>(*this); }
};

// rows, for table and outline views.
template <class D, class TDelegate>
class TGuiRowOperations {
 public:
  void reloadData() {
    if (auto* c = self().control()) c->reloadData();
  }
  int32_t numberOfRows() const {
    auto* c = self().control();
    return c ? c->numberOfRows() : 0;
  }
  int32_t selectedRow() const {
    auto* c = self().control();
    return c ? c->selectedRow() : -1;
  }
  // One row selected (selectRowIndexes with one index, not extending).
  void selectRow(int32_t row) {
    if (auto* c = self().control()) c->selectRowIndexes(row, false);
  }
  void scrollRowToVisible(int32_t row) {
    if (auto* c = self().control()) c->scrollRowToVisible(row);
  }
  void setDelegate(TDelegate* delegate) {
    if (auto* c = self().control()) c->setDelegate(delegate);
  }
  void setAllowsEmptySelection(bool allows) {
    if (auto* c = self().control()) c->setAllowsEmptySelection(allows);
  }

 private:
  const D& self() const { return static_cast<const D&>(*this); }
};
