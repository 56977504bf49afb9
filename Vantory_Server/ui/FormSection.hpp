#pragma once

#include <QWidget>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace quillmoor {

/// One section of a settings form: an optional header, its rows on a card with a thin line between each two,
/// and an optional footer under the card in the secondary style that wraps.
class FormSection final : public QWidget {
public:
    explicit FormSection(const QString& header = QString(), QWidget* parent = nullptr);

    /// Adds a row with `label` at the left and `control` at the right; returns the row, which disables both.
    QWidget* addRow(const QString& label, QWidget* control);
    /// Adds `row` as it is.
    QWidget* addRow(QWidget* row);
    /// Shows exactly `rows`, in that order. Rows shown before and not among them are hidden, still owned by
    /// the section; the caller deletes those it will not show again.
    void setRows(const std::vector<QWidget*>& rows);
    const std::vector<QWidget*>& rows() const { return rows_; }

    void setFooter(const QString& text);
    /// The footer's text; empty without one.
    QString footer() const;

private:
    void relayRows();

    QVBoxLayout* rowLayout_;
    QLabel* footer_;
    std::vector<QWidget*> rows_;
    std::vector<QWidget*> dividers_;
};

} // namespace quillmoor
