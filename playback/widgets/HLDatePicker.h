// A second way to pick a day in the playback window: a month date picker that outlines the
// recorded days of the shown month. It is fed from the same log-date reply as the calendar
// (the window copies the calendar's month and day mask into it), and it hands month steps and
// day picks to the calendar, so that the two always show one month and one chosen day and a
// reply's day mask always belongs to the month it is drawn on. GUI thread only.
#pragma once

#include <QCalendarWidget>
#include <QDate>

#include <cstdint>
#include <functional>

namespace zaq {

class HLDatePicker : public QCalendarWidget {
    Q_OBJECT
  public:
    explicit HLDatePicker(QWidget* parent = nullptr);

    // The month whose recorded days are outlined (its first day; null = none) and its days:
    // bit d - 1 set = day d recorded. Both from the calendar, after its reply arrived.
    void setM_month(const QDate& firstDay);
    QDate m_month() const { return m_monthFirst; }
    void setM_dayMask(int32_t mask);
    int32_t m_dayMask() const { return m_mask; }
    // True when `date` gets an outline: it lies in the month set and its bit is set.
    bool isOutlined(const QDate& date) const;

    // Shows a month, and `date` as picked when valid, without telling anyone (the calendar
    // moved).
    void showMonth(int year, int month, const QDate& picked);

    // The user stepped to another month.
    std::function<void(int year, int month)> onMonthStep;
    // The user picked a day other than the one picked before.
    std::function<void(const QDate& day)> onDayPicked;

  protected:
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override;

  private:
    QDate m_monthFirst;
    int32_t m_mask = 0;
    QDate m_prevSelDate;
    bool m_quiet = false;  // set while the window moves the picker itself
};

}  // namespace zaq
