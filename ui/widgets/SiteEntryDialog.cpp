/*
 * Shows the site entries of a SiteEntryController in an editable table, one row selectable at a
 * time, with Close and Select buttons below it. SiteEntryTableModel sends every read and write
 * straight to the controller. Display text comes from objectValueForTableColumn, editor text comes
 * from cell, and edits go to setObjectValue. Before Select or onClose reads the controller,
 * commitPendingEdit writes any open cell editor's text through the model, so the value still being
 * typed is kept. Select passes the chosen row's entry to onSelected and then asks to close through
 * onCloseRequested.
 */
#include "ui/widgets/SiteEntryDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "base/log.h"

namespace zaq {
namespace {

// Passwords are typed into a masked field, as in the live window's form.
class CellDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        auto* line = qobject_cast<QLineEdit*>(editor);
        // Only line-edit editors in the password column are masked; qobject_cast gives null for
        // any other editor type, which then keeps normal echo.
        if (line && index.column() == SiteEntryController::kPasswordColumn) {
            line->setEchoMode(QLineEdit::Password);
        }
        return editor;
    }
};

// A table view that can end an open edit from outside, keeping what was typed.
class CellTable : public QTableView {
  public:
    using QTableView::QTableView;
    void commitOpenEditors() {
        // Outside an edit no editor is open, so there is nothing to commit.
        if (state() != EditingState) return;
        // The delegate's editors live on the viewport.
        for (QWidget* editor : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Hidden children and non-line-edit widgets of the viewport are skipped; only visible
            // line edits count as open editors.
            if (!editor->isVisible() || !editor->inherits("QLineEdit")) continue;
            // commitData runs first so the text reaches the model's setData; closing with NoHint
            // does not commit, so the other order would drop what was typed.
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
};

QString toQString(const std::string& text) {
    // Built from data and size, so the whole string converts, including any embedded zero bytes.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

SiteEntryTableModel::SiteEntryTableModel(SiteEntryController& controller, QObject* parent)
    : QAbstractTableModel(parent), m_controller(controller) {}

int SiteEntryTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no child rows, and the top level has as many rows as the
    // controller reports.
    return parent.isValid() ? 0 : m_controller.numberOfRowsInTableView();
}

int SiteEntryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kSiteEntryColumns;
}

QVariant SiteEntryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) {
        // The controller takes the column first, then the row; an editor is seeded from cell
        // rather than from this display value.
        return toQString(m_controller.objectValueForTableColumn(index.column(), index.row()));
    }
    if (role == Qt::EditRole) return toQString(m_controller.cell(index.column(), index.row()));
    return {};
}

bool SiteEntryTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    // Every edit is accepted. The text goes to the controller as UTF-8, and dataChanged repaints
    // just this one cell in both roles.
    m_controller.setObjectValue(value.toString().toStdString(), index.column(), index.row());
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant SiteEntryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row headers count from 1, so section 0 shows 1.
    if (orientation == Qt::Vertical) return section + 1;
    // A section outside the columns gets no header instead of indexing past m_cols.
    if (section < 0 || section >= kSiteEntryColumns) return {};
    return QString::fromLatin1(SiteEntryController::m_cols[size_t(section)]);
}

Qt::ItemFlags SiteEntryTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

SiteEntryDialog::SiteEntryDialog(QWidget* parent) : QWidget(parent) {
    zlog("SiteEntryDialog :: awakeFromNib");
    m_tableViewController.awakeFromNib();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_model = new SiteEntryTableModel(m_tableViewController, this);
    m_tableView = new CellTable(this);
    m_tableView->setObjectName(QStringLiteral("siteTable"));
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegate(new CellDelegate(m_tableView));
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::DoubleClicked |
                                 QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
    m_tableView->setAlternatingRowColors(true);
    QHeaderView* header = m_tableView->horizontalHeader();
    // One starting width per column; the last column then stretches to fill whatever space is
    // left.
    const int widths[kSiteEntryColumns] = {180, 200, 70, 110, 110};
    for (int c = 0; c < kSiteEntryColumns; ++c)
        m_tableView->setColumnWidth(c, widths[c]);
    header->setStretchLastSection(true);
    column->addWidget(m_tableView, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_select = new QPushButton(QStringLiteral("Select"), this);
    m_select->setToolTip(QStringLiteral("Fill the live window's form with the selected site"));
    // Enter belongs to the table's editing; the buttons take only clicks and Space.
    for (QPushButton* b : {m_close, m_select})
        b->setAutoDefault(false);
    buttons->addWidget(m_close);
    buttons->addWidget(m_select);
    column->addLayout(buttons);

    connect(m_select, &QPushButton::clicked, this, [this] { onSelectButtonPressed(); });
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (onCloseRequested) onCloseRequested();
    });
}

void SiteEntryDialog::commitPendingEdit() {
    static_cast<CellTable*>(m_tableView)->commitOpenEditors();
}

void SiteEntryDialog::onSelectButtonPressed() {
    commitPendingEdit();
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    // With no selection the row is -1, and it is still passed to getEntryResult.
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    SiteEntry entry = m_tableViewController.getEntryResult(row);
    // Without a chosen row there is nothing to hand over; five empty cells would only wipe
    // the form the user may have typed.
    if (row >= 0 && onSelected) onSelected(entry);
    // Select always closes, whether or not a row was handed over.
    if (onCloseRequested) onCloseRequested();
}

bool SiteEntryDialog::onClose() {
    // Committed first so the controller's onClose sees the last typed value; its result is
    // returned unchanged.
    commitPendingEdit();
    return m_tableViewController.onClose();
}

}  // namespace zaq
