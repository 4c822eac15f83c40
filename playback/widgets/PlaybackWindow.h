// The playback window: the 16 channel panes with the layout buttons, the time slider (hour
// marks, the time being played) with its time text and Go, the transport buttons (REW, frame back,
// play/pause, frame forward, FF) with the play-state text, and beside them the status line, the
// connection form, the month calendar of recorded days, the date picker and the backup range that
// opens the backup window. The window owns its SearchDialog for its whole life; closing it
// disconnects and tears the controller down first. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "playback/SearchDialog.h"
#include "ui/widgets/QtMainQueue.h"
#include "ui/widgets/VideoWall.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zaq {

class BackupWindow;
class BusySpinner;
class CalendaView;
class HLDatePicker;
class PaneHost;
class TimeSlider;
class VideoCIView;

class PlaybackWindow : public QMainWindow, public SearchShellOutlet {
    Q_OBJECT
  public:
    explicit PlaybackWindow(QWidget* parent = nullptr);
    ~PlaybackWindow() override;

    SearchDialog& dialog() { return *m_dlg; }
    // Fills the form and connects, as if typed and pressed; nothing while a session runs.
    void connectTo(const QString& address, int port, const QString& id, const QString& password);

    // Opens the backup window with the connection and the range; it deletes itself on close.
    void openBackupWindow(const LoginInfoMap& info) override;
    // The backup window opened last, while it is open.
    BackupWindow* backupWindow() const;

    // The controls, for the tests.
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* portField() const { return m_port; }
    QLineEdit* idField() const { return m_id; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* statusField() const { return m_status; }
    QLineEdit* playStateField() const { return m_playState; }
    QLineEdit* selectTimeField() const { return m_selectTime; }
    QPushButton* connectButton() const { return m_connect; }
    QPushButton* goButton() const { return m_go; }
    QPushButton* playButton() const { return m_play; }
    QPushButton* rewButton() const { return m_rew; }
    QPushButton* ffButton() const { return m_ff; }
    QPushButton* reverseFrameButton() const { return m_reverseFrame; }
    QPushButton* fowardFrameButton() const { return m_fowardFrame; }
    QPushButton* startTimeButton() const { return m_startButton; }
    QPushButton* endTimeButton() const { return m_endButton; }
    QPushButton* backupButton() const { return m_backup; }
    QLineEdit* startTimeField() const { return m_startTime; }
    QLineEdit* endTimeField() const { return m_endTime; }
    QGroupBox* backupBox() const { return m_backupBox; }
    TimeSlider* timeSlider() const { return m_slider; }
    CalendaView* calendaView() const { return m_calendaView; }
    HLDatePicker* datePicker() const { return m_picker; }
    QComboBox* channelCombo() const { return m_channelCombo; }
    QToolButton* splitButton(int mode) const { return m_wall->splitButton(mode); }
    PaneHost* paneHost() const { return m_wall->host(); }
    VideoCIView* pane(int slot) const { return m_wall->pane(slot); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* buildSidePanel();
    QWidget* buildControlBar();
    // The picker follows the calendar: its month, its recorded days and its chosen day.
    void syncPicker();
    void resyncPickerLater();
    void pickDay(int year, int month, int day);
    void shutDown();

    QtMainQueue m_queue;  // outlives the controller, whose threads post to it

    std::unique_ptr<VideoWall> m_wall;
    QLineEdit *m_address = nullptr, *m_port = nullptr, *m_id = nullptr, *m_password = nullptr;
    QLineEdit *m_status = nullptr, *m_playState = nullptr, *m_selectTime = nullptr;
    QLineEdit *m_startTime = nullptr, *m_endTime = nullptr;
    QPushButton *m_connect = nullptr, *m_go = nullptr, *m_play = nullptr, *m_rew = nullptr,
                *m_ff = nullptr, *m_reverseFrame = nullptr, *m_fowardFrame = nullptr;
    QPushButton *m_startButton = nullptr, *m_endButton = nullptr, *m_backup = nullptr;
    QGroupBox* m_backupBox = nullptr;
    TimeSlider* m_slider = nullptr;
    BusySpinner *m_spinner = nullptr, *m_logDateSpinner = nullptr;
    CalendaView* m_calendaView = nullptr;
    HLDatePicker* m_picker = nullptr;
    QComboBox* m_channelCombo = nullptr;
    QPointer<BackupWindow> m_backupWindow;

    struct Outlets;
    std::unique_ptr<Outlets> m_outlets;   // outlives the controller
    std::unique_ptr<SearchDialog> m_dlg;  // last member: destroyed first
    bool m_shutDown = false;
};

}  // namespace zaq
