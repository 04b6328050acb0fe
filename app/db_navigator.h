// TDBNavigator: the data navigator: First, Prior, Next, Last, Insert, Delete, Edit, Post,
// Cancel and Refresh on the dataset of a data source, each enabled as the dataset's position
// and state allow. A click performs the button's action (Delete asks first through TDialogs),
// then signals Clicked with the button, so that the window can add its own handling. Errors of
// the action go to OnError and stop the click there. The data source and dialogs are not owned.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>

namespace veltra {
class TDataSource;
}

class QToolButton;

namespace spesario {

class TDialogs;

enum TNavigateBtn {
  nbFirst,
  nbPrior,
  nbNext,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh,
};
inline constexpr int kNavigateButtonCount = 10;

class TDBNavigator : public QWidget {
  Q_OBJECT

 public:
  explicit TDBNavigator(TDialogs* dialogs, QWidget* parent = nullptr);
  ~TDBNavigator() override;

  void SetDataSource(veltra::TDataSource* source);
  QToolButton* Button(TNavigateBtn button) const { return buttons_[button]; }
  // Performs the button's action and signals Clicked, as a click on it does; nothing when the
  // button is disabled.
  void BtnClick(TNavigateBtn button);
  std::function<void(const std::exception& error)> OnError;

 signals:
  void Clicked(int button);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class TLink;
  void UpdateButtons();
  void LayoutButtons();

  std::unique_ptr<TLink> link_;
  std::array<QToolButton*, kNavigateButtonCount> buttons_{};
  TDialogs* dialogs_;
};

}  // namespace spesario
