#pragma once
// Layouts the style sheet cannot express: a grid with as many columns as fit at a minimum
// width, and a row that wraps its items onto further lines.
#include <QLayout>
#include <QList>

// What both layouts share: they own their items and place them in one pass that, without
// applying, also gives the height a width needs.
class ItemFlowLayout : public QLayout {
public:
    explicit ItemFlowLayout(QWidget *parent);
    ~ItemFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

protected:
    // Places the items in rect (only measures when apply is false); gives the height used.
    virtual int layoutItems(const QRect &rect, bool apply) const = 0;
    QList<QLayoutItem *> m_items;
};

class GridFlowLayout : public ItemFlowLayout {
public:
    GridFlowLayout(int minColumnWidth, int gap, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

    int columnsFor(int width) const;

private:
    int layoutItems(const QRect &rect, bool apply) const override;
    int m_minColumnWidth;
    int m_gap;
};

class WrapLayout : public ItemFlowLayout {
public:
    WrapLayout(int hGap, int vGap, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    int layoutItems(const QRect &rect, bool apply) const override;
    int m_hGap;
    int m_vGap;
};
