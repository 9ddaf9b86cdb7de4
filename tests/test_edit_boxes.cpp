// The main window's edit boxes hold one line, whichever way the user brings text in.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// A way a user brings text into a box, each through the real widget: the text is first put where
// the user would have it (the clipboard, the selection, a dragged item). Keyboard and menu pastes
// go where the cursor or the selection is; a middle click or a drop goes where the pointer is,
// which these put on the cursor.
struct Route {
  const char* name;
  std::function<void(TEdit&, const QString&)> bring;
};

// Where the cursor stands in the box.
QPoint CursorPoint(const TEdit& edit) { return edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().center(); }

Route PasteKey(const char* name, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  return {name, [=](TEdit& edit, const QString& text) {
            QGuiApplication::clipboard()->setText(text);
            QTest::keyClick(&edit, key, modifiers);
          }};
}

QMenu* OpenMenu(TEdit& edit) {
  QContextMenuEvent request(QContextMenuEvent::Mouse, CursorPoint(edit),
                            edit.mapToGlobal(CursorPoint(edit)));
  QApplication::sendEvent(&edit, &request);
  for (QMenu* menu : edit.findChildren<QMenu*>()) {
    if (menu->isVisible()) return menu;
  }
  return nullptr;
}

// Clicks "Paste" in the box's context menu, as a user does.
const Route kMenuPaste = {"context menu's Paste", [](TEdit& edit, const QString& text) {
                            QGuiApplication::clipboard()->setText(text);
                            QMenu* menu = OpenMenu(edit);
                            ASSERT_NE(menu, nullptr);
                            QAction* paste = nullptr;
                            for (QAction* action : menu->actions()) {
                              if (action->text().startsWith("&Paste")) paste = action;
                            }
                            // A read-only box offers no Paste.
                            if (paste != nullptr)
                              QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
                            if (menu->isVisible()) menu->close();
                            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                          }};

// A drag of text that enters the box and is dropped on it; gives whether the box took the drop.
bool DropOn(TEdit& edit, const QString& text) {
  QMimeData dragged;
  dragged.setText(text);
  const QPoint at = CursorPoint(edit);
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(at, actions, &dragged, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit, &enter);
  QDropEvent drop(at, actions, &dragged, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit, &drop);
  return enter.isAccepted() && drop.isAccepted();
}

const Route kDrop = {"drop", [](TEdit& edit, const QString& text) { DropOn(edit, text); }};

const Route kMiddleClick = {"middle click", [](TEdit& edit, const QString& text) {
                              QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
                              QTest::mouseClick(&edit, Qt::MiddleButton, {}, CursorPoint(edit));
                            }};

const std::vector<Route> kKeyboardAndMenu = {
    PasteKey("Ctrl+V", Qt::Key_V, Qt::ControlModifier),
    PasteKey("Shift+Insert", Qt::Key_Insert, Qt::ShiftModifier),
    kMenuPaste,
};

struct Input {
  const char* name;
  QString text;
  QString kept;
};

const Input kInputs[] = {
    {"LF", "x\ny", "x"},
    {"CR LF", "x\r\ny", "x"},
    {"lone CR", "x\ry", "x"},
    {"CR after LF", "x\n\ry", "x"},
    {"trailing LF", "host\n", "host"},
    {"trailing CR LF", "host\r\n", "host"},
    {"leading LF", "\nhost", ""},
    {"several lines", "#x#\n[Junk]\ny", "#x#"},
    {"no line break", "host", "host"},
};

// Where the text goes: the box's text before, the cursor or selection in it, and the parts the
// inserted text is expected to stand between.
struct Place {
  const char* name;
  QString before;
  int start;
  int length;  // 0: just the cursor
  QString head;
  QString tail;
};

const Place kEmpty = {"into an empty box", "", 0, 0, "", ""};
const Place kBetween = {"between letters", "abc", 2, 0, "ab", "c"};
const Place kOverSelection = {"over a selection", "abcd", 1, 2, "a", "d"};

void PlaceCursor(TEdit& edit, const Place& place) {
  edit.setText(place.before);
  if (place.length > 0)
    edit.setSelection(place.start, place.length);
  else
    edit.setCursorPosition(place.start);
}

class EditBoxes : public FormTest {
protected:
  void SetUp() override {
    CreateForms();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override { QGuiApplication::clipboard()->clear(); }

  // Brings every input through `route` at every place into `edit`; Ctrl+Z afterwards gives back the
  // text before where `undoes` says so.
  void ExpectFirstLinesKept(TEdit& edit, const Route& route, const std::vector<Place>& places, bool undoes) {
    edit.setFocus();
    for (const Place& place : places) {
      for (const Input& input : kInputs) {
        PlaceCursor(edit, place);
        route.bring(edit, input.text);
        const std::string where = std::string(route.name) + ", " + input.name + ", " + place.name;
        EXPECT_EQ(edit.Text(), (place.head + input.kept + place.tail).toStdString()) << where;
        if (!undoes) continue;
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(edit.Text(), place.before.toStdString()) << where << ", undone";
      }
    }
  }
};

TEST_F(EditBoxes, PasteByKeyOrMenuKeepsTheFirstLineOfWhatIsPasted) {
  for (const Route& route : kKeyboardAndMenu)
    ExpectFirstLinesKept(*form->EditWWW1, route, {kEmpty, kBetween, kOverSelection}, true);
}

// Undo takes back the paste alone and redo brings it back, as with Qt's own paste of one line (the
// last of the texts, the reference); what was done before it and what is typed after it are steps
// of their own.
TEST_F(EditBoxes, APasteIsAnUndoStepOfItsOwn) {
  const struct {
    const char* name;
    std::function<void(TEdit&)> prepare;  // what the user does before the paste
    bool selects;                         // leaves a selection that the paste replaces
    QString beforePaste;
    QString afterPaste;
    QString afterTyping;  // a letter typed right after the paste
    QString beforeAll;    // once what was done before the paste is undone too
  } scenarios[] = {
      {"after typing", [](TEdit& edit) { QTest::keyClicks(&edit, "xyz"); }, false, "xyz", "xyzAAA", "xyzAAAq", ""},
      // Selected left to right: Qt's own redo of a selection taken right to left is off by one.
      {"over a selection made by keys",
       [](TEdit& edit) {
         QTest::keyClicks(&edit, "xyz");
         QTest::keyClick(&edit, Qt::Key_Home);
         QTest::keyClick(&edit, Qt::Key_Right);
         QTest::keyClick(&edit, Qt::Key_Right, Qt::ShiftModifier);
       },
       true, "xyz", "xAAAz", "xAAAqz", ""},
      {"after deleting all that was typed",
       [](TEdit& edit) {
         QTest::keyClicks(&edit, "xyz");
         QTest::keySequence(&edit, QKeySequence::SelectAll);
         QTest::keyClick(&edit, Qt::Key_Delete);
       },
       false, "", "AAA", "AAAq", "xyz"},
  };
  std::vector<Route> routes = kKeyboardAndMenu;
  if (QGuiApplication::clipboard()->supportsSelection()) routes.push_back(kMiddleClick);
  TEdit& box = *form->EditWWW1;
  box.setFocus();
  const auto undo = [&] { QTest::keySequence(&box, QKeySequence::Undo); };
  for (const Route& route : routes) {
    for (const auto& scenario : scenarios) {
      // A middle click pastes where it clicks, taking no selection.
      if (scenario.selects && std::string(route.name) == kMiddleClick.name) continue;
      for (const QString& pasted : {QString("AAA\nBBB"), QString("AAA\r\n"), QString("AAA")}) {
        SCOPED_TRACE(std::string(route.name) + ", " + scenario.name + ", pasting " + pasted.toStdString());
        box.setText("");  // a new undo history
        scenario.prepare(box);
        ASSERT_EQ(box.text(), scenario.beforePaste);
        route.bring(box, pasted);
        EXPECT_EQ(box.text(), scenario.afterPaste);
        undo();
        EXPECT_EQ(box.text(), scenario.beforePaste) << "undo takes back the paste alone";
        QTest::keySequence(&box, QKeySequence::Redo);
        EXPECT_EQ(box.text(), scenario.afterPaste) << "redo brings it back";
        QTest::keyClicks(&box, "q");
        EXPECT_EQ(box.text(), scenario.afterTyping);
        undo();
        EXPECT_EQ(box.text(), scenario.afterPaste) << "undoing what was typed after it leaves the paste";
        undo();
        EXPECT_EQ(box.text(), scenario.beforePaste);
        undo();
        EXPECT_EQ(box.text(), scenario.beforeAll);
      }
    }
  }
}

TEST_F(EditBoxes, DropKeepsTheFirstLineOfWhatIsDropped) {
  ExpectFirstLinesKept(*form->EditWWW1, kDrop, {kEmpty, kBetween}, false);
  form->EditWWW1->setText("ab");
  form->EditWWW1->setCursorPosition(1);
  EXPECT_TRUE(DropOn(*form->EditWWW1, "x\ny")) << "the drag's source learns that its text was taken";
  EXPECT_EQ(form->EditWWW1->Text(), "axb");
}

// How the box answers each step of a drag from another program: whether it takes the drop, and as
// which action (a move has the source delete the text).
struct DragAnswer {
  bool accepted;
  Qt::DropAction action;
  bool operator==(const DragAnswer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DragAnswer& answer) {
  return out << (answer.accepted ? "taken as " : "refused, ") << answer.action;
}

// Enters, moves over and drops on the box's cursor. Shift asks for a move where the source allows
// one, as it does on a desktop.
std::vector<DragAnswer> DragOnto(TEdit& edit, const QString& text, Qt::DropActions allowed) {
  QMimeData dragged;
  dragged.setText(text);
  const QPoint at = CursorPoint(edit);
  QDragEnterEvent enter(at, allowed, &dragged, Qt::LeftButton, Qt::ShiftModifier);
  QDragMoveEvent move(at, allowed, &dragged, Qt::LeftButton, Qt::ShiftModifier);
  QDropEvent drop(at, allowed, &dragged, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(drop.proposedAction(), Qt::MoveAction) << "the source proposes a move";
  std::vector<DragAnswer> answers;
  for (QDropEvent* event : std::initializer_list<QDropEvent*>{&enter, &move, &drop}) {
    QApplication::sendEvent(&edit, event);
    answers.push_back({event->isAccepted(), event->dropAction()});
    if (!event->isAccepted()) break;  // the desktop drops nothing on a box that refused
  }
  return answers;
}

TEST_F(EditBoxes, LinesDraggedInFromElsewhereAreTakenAsACopySoTheSourceKeepsThem) {
  const DragAnswer copy{true, Qt::CopyAction};
  const DragAnswer move{true, Qt::MoveAction};
  const DragAnswer refused{false, Qt::MoveAction};
  const struct {
    const char* name;
    QString text;
    Qt::DropActions allowed;
    std::vector<DragAnswer> answers;
    std::string kept;
  } cases[] = {
      {"several lines", "DRAG1\nDRAG2", Qt::CopyAction | Qt::MoveAction, {copy, copy, copy}, "aDRAG1b"},
      {"a line and its line end", "DRAG1\r\n", Qt::CopyAction | Qt::MoveAction, {copy, copy, copy}, "aDRAG1b"},
      {"one line", "DRAG1", Qt::CopyAction | Qt::MoveAction, {move, move, move}, "aDRAG1b"},
      // Taking the first line of a move would lose the others: such a source is refused.
      {"several lines, a source that only moves", "DRAG1\nDRAG2", Qt::MoveAction, {refused}, "ab"},
  };
  TEdit& box = *form->EditWWW1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.setText("ab");
    box.setCursorPosition(1);
    EXPECT_EQ(DragOnto(box, c.text, c.allowed), c.answers);
    EXPECT_EQ(box.Text(), c.kept);
  }
}

TEST_F(EditBoxes, MiddleClickKeepsTheFirstLineOfTheSelection) {
  if (!QGuiApplication::clipboard()->supportsSelection())
    GTEST_SKIP() << "this platform has no selection to paste (offscreen); run under X with QT_QPA_PLATFORM=xcb";
  ExpectFirstLinesKept(*form->EditWWW1, kMiddleClick, {kEmpty, kBetween}, true);
}

// What a user copies from a terminal or a page, into each box of the main window.
TEST_F(EditBoxes, EveryBoxOfTheMainWindowHoldsOneLine) {
  const std::pair<TEdit*, QString> boxes[] = {
      {form->EditWWW1, "checkip.test\n"},       {form->EditStartParse1, "#x#\n[Junk]\ny"},
      {form->EditEndParse1, "</body>\r\n"},     {form->EditWWW2, "alt.test\r\n"},
      {form->EditStartParse2, "#<title>#\r#"},  {form->EditEndParse2, "#</title>#\n\n"},
      {form->EditLogName, "MyIPsLog.txt\n"},
  };
  std::vector<Route> routes = kKeyboardAndMenu;
  routes.push_back(kDrop);
  if (QGuiApplication::clipboard()->supportsSelection()) routes.push_back(kMiddleClick);
  for (const auto& [box, pasted] : boxes) {
    box->setFocus();
    const QString line = pasted.left(pasted.indexOf(QRegularExpression("[\r\n]")));
    for (const Route& route : routes) {
      box->setText("");
      route.bring(*box, pasted);
      EXPECT_EQ(box->Text(), line.toStdString()) << box->objectName().toStdString() << ", " << route.name;
    }
    box->setText("");
    QTest::keyClicks(box, line);
    EXPECT_EQ(box->Text(), line.toStdString()) << box->objectName().toStdString() << ", typed";
  }
}

TEST_F(EditBoxes, NothingIsPastedOrDroppedIntoTheAddressBox) {
  TEdit& address = *form->EditWANIP;
  ASSERT_TRUE(address.isReadOnly());
  address.setFocus();
  std::vector<Route> routes = kKeyboardAndMenu;
  routes.push_back(kDrop);
  if (QGuiApplication::clipboard()->supportsSelection()) routes.push_back(kMiddleClick);
  for (const Route& route : routes) {
    for (const QString& text : {QString("5.6.7.8\n"), QString("5.6.7.8")}) {
      address.SetText("1.2.3.4");
      route.bring(address, text);
      EXPECT_EQ(address.Text(), "1.2.3.4") << route.name << ", " << text.toStdString();
    }
  }
  EXPECT_FALSE(DropOn(address, "5.6.7.8\n"));
}

TEST_F(EditBoxes, TextPutInByTheProgramKeepsItsLineBreaks) {
  for (TEdit* box : {form->EditWANIP, form->EditWWW1}) {
    box->SetText("1.2.3.4\r\n<br>");
    EXPECT_EQ(box->Text(), "1.2.3.4\r\n<br>") << box->objectName().toStdString();
  }
}

}  // namespace
