/*
 * Paints an outline over QCalendarWidget's own cell for each recorded day. It also turns the
 * user's page changes and clicks into onMonthStep and onDayPicked. m_quiet mutes both while
 * showMonth moves the picker from code, and m_prevSelDate drops a click on the day already picked.
 * Each setter updates the cells at once.
 */
#include "playback/widgets/HLDatePicker.h"

#include <QPainter>
#include <QPainterPath>

namespace zaq {

HLDatePicker::HLDatePicker(QWidget* parent) : QCalendarWidget(parent) {
    // The calendar beside it starts its weeks on Sunday too.
    setFirstDayOfWeek(Qt::Sunday);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setGridVisible(false);
    setAccessibleName(QStringLiteral("Recorded days date picker"));
    connect(this, &QCalendarWidget::currentPageChanged, this, [this](int year, int month) {
        if (!m_quiet && onMonthStep) onMonthStep(year, month);
    });
    connect(this, &QCalendarWidget::clicked, this, [this](QDate date) {
        if (m_quiet || date == m_prevSelDate) return;
        m_prevSelDate = date;
        if (onDayPicked) onDayPicked(date);
    });
}

void HLDatePicker::setM_month(const QDate& firstDay) {
    m_monthFirst = firstDay;
    updateCells();
}

void HLDatePicker::setM_dayMask(int32_t mask) {
    m_mask = mask;
    updateCells();
}

bool HLDatePicker::isOutlined(const QDate& date) const {
    if (!m_monthFirst.isValid() || !date.isValid()) return false;
    if (date.year() != m_monthFirst.year() || date.month() != m_monthFirst.month()) return false;
    // Bit day-1 of the mask decides the outline, so mask 0x5 outlines days 1 and 3. The unsigned
    // cast lets bit 31 shift cleanly.
    return (uint32_t(m_mask) >> (date.day() - 1)) & 1u;
}

void HLDatePicker::showMonth(int year, int month, const QDate& picked) {
    m_quiet = true;
    if (picked.isValid()) {
        setSelectedDate(picked);
        m_prevSelDate = picked;
    }
    // The page changes only when it differs, and m_quiet keeps the callbacks from firing.
    if (yearShown() != year || monthShown() != month) setCurrentPage(year, month);
    m_quiet = false;
}

void HLDatePicker::paintCell(QPainter* painter, const QRect& rect, QDate date) const {
    QCalendarWidget::paintCell(painter, rect, date);
    if (!isOutlined(date)) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgbF(0, 0, 1.0f, 0.9f), 2.5);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The 1.5 px inset keeps the 2.5 px pen inside the cell.
    painter->drawRoundedRect(QRectF(rect).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
    painter->restore();
}

}  // namespace zaq
