#include "ui/widgets/ConnectionFields.h"

#include <QFont>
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
