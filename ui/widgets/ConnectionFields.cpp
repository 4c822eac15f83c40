#include "ui/widgets/ConnectionFields.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "protocol/defaults.h"
#include "ui/widgets/QtOutlets.h"

namespace zaq {

QLineEdit* readOnlyField(QWidget* parent, const QString& objectName, const QString& accessible) {
    auto* f = new QLineEdit(parent);
    f->setObjectName(objectName);
    f->setReadOnly(true);
    f->setFocusPolicy(Qt::NoFocus);
    f->setAlignment(Qt::AlignCenter);
    f->setAccessibleName(accessible);
    return f;
}

namespace {

// The status line shows the clock large; a longer text (a reconnect countdown with its reason,
// a refusal) is drawn smaller until it fits, rather than cut, and stays whole in the tooltip.
class FitToField : public QObject {
  public:
    FitToField(QLineEdit* field, int largestPixels, int smallestPixels)
        : QObject(field), m_field(field), m_largest(largestPixels), m_smallest(smallestPixels) {
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this, [this] { fit(); });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_field && event->type() == QEvent::Resize) fit();
        return false;
    }

  private:
    void fit() {
        const QString text = m_field->text();
        // Room inside the frame and the text margins, with a little slack for the cursor.
        const int room = m_field->contentsRect().width() - 12;
        QFont font = m_field->font();
        int pixels = m_largest;
        for (; pixels > m_smallest; --pixels) {
            font.setPixelSize(pixels);
            if (QFontMetrics(font).horizontalAdvance(text) <= room) break;
        }
        font.setPixelSize(pixels);
        if (font != m_field->font()) m_field->setFont(font);
        m_field->setToolTip(text);
        m_field->setCursorPosition(0);
    }

    QLineEdit* m_field;
    const int m_largest, m_smallest;
};

}  // namespace

ConnectionFields addConnectionFields(QWidget* panel, QVBoxLayout* column, const QString& userId) {
    ConnectionFields f;
    // The status line: large, first to catch the eye.
    f.status = readOnlyField(panel, QStringLiteral("statusField"), QStringLiteral("Status"));
    QFont clock(QStringLiteral("Liberation Mono"));
    clock.setStyleHint(QFont::Monospace);
    clock.setBold(true);
    clock.setPixelSize(17);
    f.status->setFont(clock);
    f.status->setMinimumHeight(38);
    new FitToField(f.status, 17, 10);
    column->addWidget(f.status);

    auto* connection = new QGroupBox(QStringLiteral("Connection"), panel);
    auto* form = new QFormLayout(connection);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    f.address = new QLineEdit(connection);
    f.address->setPlaceholderText(QStringLiteral("IP address or host name"));
    f.port = new QLineEdit(QString::number(kDefaultDvrPort), connection);
    f.port->setValidator(new QIntValidator(0, 65535, f.port));
    f.id = new QLineEdit(userId, connection);
    f.password = new QLineEdit(connection);
    f.password->setEchoMode(QLineEdit::Password);
    // The controller keeps 259 bytes of each; the rest would be cut anyway.
    for (QLineEdit* e : {f.address, f.id, f.password})
        e->setMaxLength(259);
    form->addRow(QStringLiteral("&Address"), f.address);
    form->addRow(QStringLiteral("P&ort"), f.port);
    form->addRow(QStringLiteral("User &ID"), f.id);
    form->addRow(QStringLiteral("Pass&word"), f.password);

    auto* connectRow = new QHBoxLayout;
    f.connect = new QPushButton(QStringLiteral("Connect"), connection);
    f.connect->setMinimumHeight(30);
    f.spinner = new BusySpinner(connection);
    connectRow->addWidget(f.connect, 1);
    connectRow->addWidget(f.spinner);
    form->addRow(connectRow);
    column->addWidget(connection);
    return f;
}

}  // namespace zaq
