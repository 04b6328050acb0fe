/*
 * Builds a row of tool buttons that act on the dataset behind a data source. A private data-link
 * subclass forwards each dataset notification it overrides (activation, data change, scroll,
 * editing, record change) to UpdateButtons, which works out every button's enabled state afresh
 * from the dataset's position and state. A click goes to BtnClick, which checks that state once
 * more, runs the matching dataset call inside a try, and signals Clicked only when that call
 * returned normally. The buttons are placed by hand on each resize.
 */
#include "app/db_navigator.h"

#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "app/db_grid.h"
#include "app/dialogs.h"
#include "platform/data/data_link.h"
#include "platform/data/data_set.h"
#include "platform/data/data_source.h"

namespace spesario {

using veltra::TDataSet;

// Every notification recomputes all the buttons, so the navigator keeps no copy of the dataset's
// state. The navigator owns the link through a unique_ptr, so navigator_ stays valid for the
// link's whole life.
class TDBNavigator::TLink : public veltra::TDataLink {
 public:
  explicit TLink(TDBNavigator* navigator) : navigator_(navigator) {}

 protected:
  void ActiveChanged() override { navigator_->UpdateButtons(); }
  void DataSetChanged() override { navigator_->UpdateButtons(); }
  void DataSetScrolled(int) override { navigator_->UpdateButtons(); }
  void EditingChanged() override { navigator_->UpdateButtons(); }
  void RecordChanged(veltra::TField*) override { navigator_->UpdateButtons(); }

 private:
  TDBNavigator* navigator_;
};

namespace {

// Indexed by TNavigateBtn value, so the order of these tooltips must follow the enum's order.
const char* const kHints[kNavigateButtonCount] = {
    "Primo record",      "Record precedente", "Record successivo", "Ultimo record",
    "Inserisci record",  "Elimina record",    "Modifica record",   "Conferma modifiche",
    "Annulla modifiche", "Aggiorna dati"};

// The button faces, drawn in a 16 x 16 box.
QIcon NavigatorIcon(TNavigateBtn button, const QColor& color) {
  // A 32 x 32 pixmap at device pixel ratio 2 is a 16 x 16 logical box drawn at double resolution;
  // every coordinate below is in those logical units.
  QPixmap pixmap(32, 32);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // Each triangle is 5 wide and 10 tall (y from 3 to 13), with its tip on the side it points to; x
  // is its left edge. For example, triangle(5.5, true) spans 5.5 to 10.5, centred in the box.
  auto triangle = [&](double x, bool left) {
    QPainterPath path;
    if (left) {
      path.moveTo(x + 5, 3);
      path.lineTo(x, 8);
      path.lineTo(x + 5, 13);
    } else {
      path.moveTo(x, 3);
      path.lineTo(x + 5, 8);
      path.lineTo(x, 13);
    }
    path.closeSubpath();
    p.drawPath(path);
  };
  // Outline faces (Post, Cancel, Refresh) use this pen; the filled faces use the brush with no
  // pen.
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (button) {
    case nbFirst:
      p.drawRect(QRectF(3, 3, 2, 10));
      triangle(6, true);
      triangle(10, true);
      break;
    case nbPrior:
      triangle(5.5, true);
      break;
    case nbNext:
      triangle(5.5, false);
      break;
    case nbLast:
      triangle(1, false);
      triangle(5, false);
      p.drawRect(QRectF(11, 3, 2, 10));
      break;
    case nbInsert:
      p.drawRect(QRectF(7, 3, 2, 10));
      p.drawRect(QRectF(3, 7, 10, 2));
      break;
    case nbDelete:
      p.drawRect(QRectF(3, 7, 10, 2));
      break;
    case nbEdit: {
      QPainterPath path;
      path.moveTo(3, 12);
      path.lineTo(8, 4);
      path.lineTo(13, 12);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case nbPost:
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
      break;
    case nbCancel:
      p.setPen(pen);
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case nbRefresh:
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      // Angles are in sixteenths of a degree: the arc starts at 60° and sweeps 290°, leaving a 70°
      // gap where the arrowhead below is drawn.
      p.drawArc(QRectF(3.5, 3.5, 9, 9), 60 * 16, 290 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPolygon(QPolygonF({QPointF(9, 1.5), QPointF(13.5, 3.5), QPointF(9.5, 6.5)}));
      break;
  }
  return QIcon(pixmap);
}

// Post is green, Cancel and Delete are red, and the other buttons are dark blue.
QColor ButtonColor(TNavigateBtn button) {
  switch (button) {
    case nbPost:
      return QColor(0, 128, 0);
    case nbCancel:
    case nbDelete:
      return QColor(176, 0, 0);
    default:
      return QColor(0, 0, 112);
  }
}

}  // namespace

// The buttons are children of this widget, so Qt deletes them; buttons_ only points at them.
// NoFocus keeps focus where it was (for example a grid cell) when a button is clicked.
TDBNavigator::TDBNavigator(TDialogs* dialogs, QWidget* parent)
    : QWidget(parent), link_(std::make_unique<TLink>(this)), dialogs_(dialogs) {
  for (int i = 0; i < kNavigateButtonCount; ++i) {
    auto button = static_cast<TNavigateBtn>(i);
    auto* b = new QToolButton(this);
    b->setIcon(NavigatorIcon(button, ButtonColor(button)));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(QString::fromUtf8(kHints[i]));
    b->setAutoRaise(false);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QToolButton::clicked, this, [this, button] { BtnClick(button); });
    buttons_[static_cast<size_t>(i)] = b;
  }
  // With no data source yet, every flag below comes out false, so all buttons start disabled.
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() = default;

void TDBNavigator::SetDataSource(veltra::TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutButtons();
}

void TDBNavigator::LayoutButtons() {
  const int n = kNavigateButtonCount;
  // Integer division: with a width of 205, w is 20; buttons 0 to 8 get 20 pixels each, and the
  // last one starts at 180 and gets 25.
  const int w = width() / n;
  for (int i = 0; i < n; ++i) {
    // The last button takes what the division leaves over.
    const int x = i * w;
    buttons_[static_cast<size_t>(i)]->setGeometry(x, 0, i == n - 1 ? width() - x : w, height());
  }
}

void TDBNavigator::UpdateButtons() {
  TDataSet* ds = link_->DataSet();
  const bool active = link_->Active() && ds != nullptr;
  const bool editing = active && link_->Editing();
  // Each ds call is reached only when active is true, thanks to short-circuiting; with no active
  // dataset, bof, eof and empty all read as true.
  const bool can_modify = active && ds->CanModify();
  const bool bof = !active || ds->Bof();
  const bool eof = !active || ds->Eof();
  const bool empty = !active || ds->IsEmpty();
  const bool browse = active && !editing;
  auto set = [this](TNavigateBtn b, bool on) { buttons_[b]->setEnabled(on); };
  set(nbFirst, active && !bof);
  set(nbPrior, active && !bof);
  set(nbNext, active && !eof);
  set(nbLast, active && !eof);
  set(nbInsert, can_modify);
  set(nbDelete, can_modify && !empty);
  set(nbEdit, can_modify && browse);
  set(nbPost, can_modify && editing);
  set(nbCancel, can_modify && editing);
  set(nbRefresh, active);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  // A button the dataset's state disables does nothing, however it is reached.
  UpdateButtons();
  if (!buttons_[button]->isEnabled()) return;
  TDataSet* ds = link_->DataSet();
  try {
    if (ds != nullptr && link_->Active()) {
      switch (button) {
        case nbFirst:
          ds->First();
          break;
        case nbPrior:
          ds->Prior();
          break;
        case nbNext:
          ds->Next();
          break;
        case nbLast:
          ds->Last();
          break;
        case nbInsert:
          ds->Insert();
          break;
        case nbDelete:
          // An empty dataset, or a No answer to the question, ends the click without the Clicked
          // signal.
          if (ds->IsEmpty()) return;
          // With no dialogs object, the record is deleted without asking. The question runs here,
          // synchronously, inside the click.
          if (dialogs_ != nullptr &&
              !dialogs_->AskYesNoDefaultNo(QString::fromUtf8(kConfirmDeleteText))) {
            return;
          }
          ds->Delete();
          break;
        case nbEdit:
          ds->Edit();
          break;
        case nbPost:
          ds->Post();
          break;
        case nbCancel:
          ds->Cancel();
          break;
        case nbRefresh:
          ds->Refresh();
          break;
      }
    }
  } catch (const std::exception& e) {
    // The exception goes to OnError and Clicked is not sent; with OnError unset, the error is
    // dropped.
    if (OnError) OnError(e);
    return;
  }
  // Sent after the action, so handlers see the dataset's new position and state.
  emit Clicked(button);
}

}  // namespace spesario
