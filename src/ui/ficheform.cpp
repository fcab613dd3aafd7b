/*
 * Builds the tabbed form of one fiche and keeps its inputs in step with the FormModel.
 * setActiveTab drops the current panel and has a new one built: the object's read-only summary, or
 * a field list with one line per leaf. Each input writes its value into the model, then emits
 * dirty with its group's code. The other way round, reloadValues finds the inputs again by object
 * name, "input_" plus the leaf code, and sets them with their signals blocked, so that showing a
 * value does not count as an edit. The small widgets defined ahead of the form lay out rows, paint
 * lines and tabs, and describe the tabs to assistive tools.
 */
#include "ui/ficheform.h"

#include "ca/terms.h"
#include "cache/cache.h"
#include "ui/attrdisplay.h"
#include "ui/datefield.h"
#include "ui/imagebox.h"
#include "ui/layouts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

QString readonlyLeafText(const Fiche &fiche, const std::string &groupCode, const std::string &leafCode)
{
    // Compiled once and kept for later calls. It takes a "<" and everything up to the next ">", so
    // "<b>Vu</b>" is reduced to "Vu", while a "<" that no ">" follows stays in the text.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // The test on attributes itself comes first because is_object() is called through it. Missing
    // attributes, a missing group and a group that is not an array all end in the same dash.
    if (!fiche.attributes || !fiche.attributes->is_object())
        return QStringLiteral("—");
    auto it = fiche.attributes->find(groupCode);
    if (it == fiche.attributes->end() || !it->is_array())
        return QStringLiteral("—");
    for (const Json &v : *it) {
        // A row may be a bare string, taken as the value itself, or an object in which the leaf is
        // looked up by its code. Other kinds of row leave candidate null and are passed over.
        const Json *candidate = nullptr;
        if (v.is_string())
            candidate = &v;
        else if (v.is_object())
            candidate = ca::given(v, leafCode.c_str());
        if (!candidate || candidate->is_null())
            continue;
        const QString text = ca::asText(*candidate);
        // A blank text does not count as given: the search goes on with the next row.
        if (ca::trimmed(text).isEmpty())
            continue;
        // The first given, non-blank value decides; entities are left as they are.
        QString shown = text;
        shown.replace(tag, QString());
        shown = ca::trimmed(shown);
        // A value made of tags alone, such as "<br>", is empty once stripped and shows the dash.
        // Later rows are not tried, since this one has already been chosen.
        return shown.isEmpty() ? QStringLiteral("—") : shown;
    }
    return QStringLiteral("—");
}

QString formValueText(const FieldLeaf &leaf, const FormValue &value, const ListOptionsCache &lists)
{
    if (value.isEmpty())
        return QStringLiteral("(vide)");
    // The order decides the wording: the yes/no pair is tried first, then the option labels, then
    // the value's own text. A number that matches no option therefore still shows as a number.
    if (value.isNumber() && leaf.listId) {
        // Once the pair is known, a number other than the yes item's id reads "non". Without the
        // pair the check box falls through to the option labels below.
        if (leaf.widget == Widget::Checkbox)
            if (const auto yn = lists.yesNoOf(*leaf.listId))
                return qint64(value.number()) == yn->oui ? QStringLiteral("oui") : QStringLiteral("non");
        for (const ListOption &o : lists.optionsOfList(*leaf.listId))
            if (o.id == value.number())
                return o.label;
    }
    return value.toText();
}

// A row of the field list: label column and value column, one column when narrow.
class FieldRow : public QWidget {
public:
    // Takes the value widget over as a child, then lays both widgets out for the present width and
    // again at each narrowChanged. The connection has this row as its context object, so it ends
    // when the row is destroyed.
    FieldRow(const QString &label, QWidget *value, Responsive &responsive, QWidget *parent)
        : QWidget(parent), m_value(value)
    {
        setObjectName(QStringLiteral("fieldRow"));
        m_label = plainLabel(label, "kvLabel", this);
        m_label->setWordWrap(true);
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        value->setParent(this);
        m_grid = new QGridLayout(this);
        m_grid->setContentsMargins(0, 12, 0, 12);
        relayout(responsive.narrow());
        connect(&responsive, &Responsive::narrowChanged, this, [this](bool n) { relayout(n); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The separator sits on the last pixel row, inside the 12 px bottom margin, so it does not
        // run into the value.
        p.fillRect(QRect(0, height() - 1, width(), 1), theme::border);
    }

private:
    // Moves the same two widgets within the same grid, so a change of width keeps the inputs and
    // what is typed in them. The column settings are cleared first because the grid holds them
    // apart from its items: the 160 px minimum of the label column would otherwise survive into
    // the narrow layout.
    void relayout(bool narrow)
    {
        m_grid->removeWidget(m_label);
        m_grid->removeWidget(m_value);
        m_grid->setColumnStretch(0, 0);
        m_grid->setColumnStretch(1, 0);
        m_grid->setColumnMinimumWidth(0, 0);
        if (narrow) {
            m_grid->setHorizontalSpacing(0);
            m_grid->setVerticalSpacing(4);
            m_grid->addWidget(m_label, 0, 0, 1, 2);
            m_grid->addWidget(m_value, 1, 0, 1, 2);
        } else {
            m_grid->setHorizontalSpacing(16);
            m_grid->setVerticalSpacing(0);
            // Spare width is shared one to two between label and value, with the label column held
            // to at least 160 px.
            m_grid->setColumnStretch(0, 1);
            m_grid->setColumnStretch(1, 2);
            m_grid->setColumnMinimumWidth(0, 160);
            m_grid->addWidget(m_label, 0, 0, Qt::AlignTop);
            m_grid->addWidget(m_value, 0, 1);
        }
    }
    QLabel *m_label;
    QWidget *m_value;
    QGridLayout *m_grid;
};

// A field list: 12 px above, a 1 px top border.
class FieldList : public QWidget {
public:
    explicit FieldList(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("fieldList"));
        m_layout = new QVBoxLayout(this);
        // The 1 px top margin keeps the first row clear of the line that paintEvent draws there.
        m_layout->setContentsMargins(0, 1, 0, 0);
        m_layout->setSpacing(0);
    }
    void add(QWidget *row) { m_layout->addWidget(row); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), theme::border);
    }

private:
    QVBoxLayout *m_layout;
};

// Assistive tools read a tab as a page tab, selected or not: a checkable button would read as a
// check box.
class PageTabAccessible : public QAccessibleWidget {
public:
    explicit PageTabAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::PageTab) {}
    QString text(QAccessible::Text t) const override
    {
        // The name is read from the button at each call and so follows its text. Other kinds of
        // text come from the base class.
        if (t == QAccessible::Name)
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        // The base class reports what holds for a widget in general, such as focus and visibility;
        // the button's checked state is added on top as "selected".
        QAccessible::State st = QAccessibleWidget::state();
        st.selectable = true;
        st.selected = button()->isChecked();
        return st;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // Goes through click(), so a press from an assistive tool takes the same path as the mouse:
    // clicked is emitted and the form changes tab.
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            button()->click();
    }

private:
    // The cast is unchecked: pageTabFactory makes this interface only after the object has passed
    // its QAbstractButton test.
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

// Qt may ask an installed factory about objects of many kinds, so anything but a button marked
// "pageTab" must get nullptr; Qt then goes on to its other factories.
static QAccessibleInterface *pageTabFactory(const QString &, QObject *object)
{
    if (object && object->isWidgetType() && object->property("pageTab").toBool() && qobject_cast<QAbstractButton *>(object))
        return new PageTabAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

class TabButton : public QPushButton {
    Q_OBJECT   // a class name of its own, which the accessibility factories are asked for first
public:
    TabButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
    {
        // The comma expression turns the call into a static's initialiser: the factory is
        // installed with the first tab button and not again for the later ones.
        static const bool factoryInstalled = (QAccessible::installFactory(pageTabFactory), true);
        Q_UNUSED(factoryInstalled);
        // The mark pageTabFactory looks for. Without it the tab would be read as an ordinary
        // checkable button.
        setProperty("pageTab", true);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
    }

protected:
    // Paints the button without calling the base class, so the checked, hovered and focused looks
    // must all be drawn here.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool active = isChecked();
        p.setFont(theme::font(14, 600));
        p.setPen(active ? theme::accent : (underMouse() ? theme::text : theme::muted));
        p.drawText(rect().adjusted(14, 9, -14, -9), Qt::AlignCenter, text());
        if (active)
            p.fillRect(QRect(0, height() - 2, width(), 2), theme::accent);
        if (hasFocus())
            p.fillRect(QRect(4, height() - 4, width() - 8, 1), theme::border);
    }
    // The 28 and 18 px are twice the insets paintEvent takes off each side (14 and 9), measured
    // with the same font. A text 60 px wide asks for 88 px and is left with exactly 60 to be drawn
    // in; font, insets and these sums must change together.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(theme::font(14, 600));
        return QSize(fm.horizontalAdvance(text()) + 28, fm.height() + 18);
    }
    // The text colour depends on underMouse(), so the pointer's arrival and departure each need a
    // repaint.
    void enterEvent(QEnterEvent *e) override { update(); QPushButton::enterEvent(e); }
    void leaveEvent(QEvent *e) override { update(); QPushButton::leaveEvent(e); }
};

// The tab bar's 1 px bottom line, drawn under the buttons.
class TabBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), theme::border);
    }
};

// The fiche is shared, but the context is a reference and the model a plain pointer that is not
// deleted here: both must outlive the form and its inputs.
FicheForm::FicheForm(UiContext &ctx, std::shared_ptr<Fiche> fiche, FormModel *model, QWidget *parent)
    : QWidget(parent), m_ctx(ctx), m_fiche(std::move(fiche)), m_model(model)
{
    setObjectName(QStringLiteral("ficheForm"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 16, 0, 0);
    v->setSpacing(0);
    auto *bar = new TabBar(this);
    bar->setObjectName(QStringLiteral("tabBar"));
    // Wraps onto a second line when the window is too narrow for the four tabs.
    m_tabBar = new WrapLayout(4, 0, bar);
    for (const QString &key : tabKeys()) {
        QString title;
        for (const FormTab &t : formTabs())
            if (t.key == key)
                title = t.title;
        // tabKeys() adds "objet" apart from formTabs(), so its title is set here instead of being
        // left to the loop above.
        if (key == QLatin1String("objet"))
            title = QStringLiteral("Objet");
        auto *b = new TabButton(title, bar);
        b->setObjectName(QStringLiteral("tab_") + key);
        b->setProperty("tabKey", key);
        // clicked, not toggled: setActiveTab changes the checked states itself, and toggled would
        // call it again for each button it changed.
        connect(b, &QPushButton::clicked, this, [this, key] { setActiveTab(key); });
        m_tabBar->addWidget(b);
        m_tabButtons.append(b);
    }
    v->addWidget(bar);
    v->addSpacing(4);
    m_panelHolder = new QVBoxLayout;
    m_panelHolder->setContentsMargins(0, 0, 0, 0);
    v->addLayout(m_panelHolder);
    // Comes last because it needs the tab buttons and m_panelHolder: it checks the starting tab's
    // button and builds the first panel.
    setActiveTab(m_active);
}

QStringList FicheForm::tabKeys() const
{
    QStringList keys;
    for (const FormTab &t : formTabs())
        keys << t.key;
    // The object tab closes the list and exists only when the fiche carries an object.
    if (m_fiche->object)
        keys << QStringLiteral("objet");
    return keys;
}

void FicheForm::setActiveTab(const QString &key)
{
    m_active = key;
    // Every button is set, the clicked one included: a click on the active tab has just unchecked
    // it, and this puts the check back. The buttons are in no exclusive group, so this loop is
    // what keeps the others unchecked.
    for (auto *b : m_tabButtons)
        b->setChecked(b->property("tabKey").toString() == key);
    buildPanel();
}

void FicheForm::reloadValues()
{
    // In place: rebuilding would take the focus and the scroll position away from the user.
    if (!m_panel || m_active == QLatin1String("objet"))
        return;
    for (const FormTab &tab : formTabs()) {
        // Only the active tab has widgets. The others read the model when buildPanel makes them.
        if (tab.key != m_active)
            continue;
        for (const FieldGroup &group : tab.fields) {
            for (const FieldLeaf &leaf : group.leaves)
                showValue(group, leaf);
            if (auto *history = m_panel->findChild<QWidget *>(QStringLiteral("history_") + QString::fromStdString(group.code)))
                fillHistory(history, group);
        }
    }
}

void FicheForm::showValue(const FieldGroup &group, const FieldLeaf &leaf)
{
    // A read-only leaf gives null here, since its label is named "readonly_" and not "input_".
    QWidget *input = m_panel->findChild<QWidget *>(QStringLiteral("input_") + QString::fromStdString(leaf.code));
    const FormValue *value = m_model ? m_model->value(group.code, leaf.code) : nullptr;
    if (!input)
        return;
    // Unblocked, the setters below would reach the handlers connected in buildLeaf, which write to
    // the model and emit dirty as if the user had made the change.
    const QSignalBlocker block(input);
    if (auto *box = qobject_cast<QCheckBox *>(input)) {
        const auto yesNo = m_ctx.cache.lists().yesNoOf(*leaf.listId);
        box->setChecked(yesNo && value && value->isNumber() && qint64(value->number()) == yesNo->oui);
    } else if (auto *combo = qobject_cast<QComboBox *>(input)) {
        // Index 0 is the "—" entry, right for a missing or empty value. A value that is given but
        // matches no item ends at -1, which shows no choice at all. With items 11 and 12 after the
        // dash, 12 gives index 2 and 99 gives -1.
        int current = 0;
        if (value && value->isNumber())
            current = combo->findData(QVariant(value->number()));
        combo->setCurrentIndex(value && !value->isEmpty() && current <= 0 ? -1 : current);
    } else if (auto *date = qobject_cast<DateField *>(input)) {
        date->setText(value ? value->toText() : QString());
    } else if (auto *edit = qobject_cast<QLineEdit *>(input)) {
        // setText moves the cursor to the end and drops the selection, so an unchanged text is
        // left alone and the field being typed in keeps its cursor.
        if (edit->text() != (value ? value->toText() : QString()))
            edit->setText(value ? value->toText() : QString());
    }
}

// Runs when the row is built and again from reloadValues, so it empties the holder before filling
// it.
void FicheForm::fillHistory(QWidget *holder, const FieldGroup &group)
{
    for (QWidget *child : holder->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->deleteLater();
    // Deleted at once, unlike the labels: a widget that still has a layout does not accept the new
    // one made below.
    delete holder->layout();
    const std::vector<Json> rows = unshownRows(*m_fiche, group);
    // A hidden holder takes neither height nor spacing under the inputs.
    holder->setVisible(!rows.empty());
    if (rows.empty())
        return;
    auto *v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 6, 0, 0);
    v->setSpacing(4);
    // The earlier values, read-only: a save sends them back unchanged.
    auto *title = plainLabel(rows.size() == 1 ? QStringLiteral("Valeur précédente (lecture seule)")
                                              : QStringLiteral("Valeurs précédentes (lecture seule)"),
                             "smallMuted", holder);
    v->addWidget(title);
    const ListOptionsCache &lists = m_ctx.cache.lists();
    // Walked backwards, so the last of the rows is shown first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        QStringList parts;
        for (const FieldLeaf &leaf : group.leaves) {
            const FormValue value = rowLeafValue(leaf, *it, lists);
            if (value.isEmpty())
                continue;
            const QString text = formValueText(leaf, value, lists);
            // A leaf that bears the group's own code needs no label, as the row is already headed
            // by it. Others are prefixed, giving for example "•  Date : 2020 · Note : vu". Empty
            // leaves have been left out above.
            parts << (leaf.code == group.code ? text : leaf.label + QStringLiteral(" : ") + text);
        }
        auto *line = plainLabel(QStringLiteral("•  ") + parts.join(QStringLiteral(" · ")), "smallMuted", holder);
        line->setObjectName(QStringLiteral("historyRow"));
        line->setWordWrap(true);
        v->addWidget(line);
    }
}

// Takes the first enabled input that accepts the Tab key. isVisibleTo(this) looks no higher than
// the form, so it also works before the form is on screen, and it passes over fields folded away.
void FicheForm::focusFirstField()
{
    if (!m_panel)
        return;
    for (QWidget *w : m_panel->findChildren<QWidget *>()) {
        if (!w->objectName().startsWith(QLatin1String("input_")) || !w->isEnabled() || !w->isVisibleTo(this)
            || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        w->setFocus(Qt::TabFocusReason);
        return;
    }
}

void FicheForm::buildPanel()
{
    // deleteLater keeps the old panel alive until control is back in the event loop, so it is
    // hidden and taken out of the layout now; otherwise two panels could show together. Lookups by
    // name start from m_panel and do not meet the old inputs of the same names.
    if (m_panel) {
        m_panelHolder->removeWidget(m_panel);
        m_panel->hide();
        m_panel->deleteLater();
    }
    if (m_active == QLatin1String("objet") && m_fiche->object) {
        m_panel = buildObjectPanel();
    } else {
        // A key that matches no tab falls back to the first one, which requires formTabs() not to
        // be empty.
        const FormTab *tab = &formTabs().front();
        for (const FormTab &t : formTabs())
            if (t.key == m_active)
                tab = &t;
        m_panel = buildFieldList(*tab);
    }
    m_panelHolder->addWidget(m_panel);
}

// Shows the object's data read-only and does not touch the model, which is why reloadValues has
// nothing to do on this tab.
QWidget *FicheForm::buildObjectPanel()
{
    // The caller must have made sure that the fiche has an object, as buildPanel does.
    const ObjectSummary &object = *m_fiche->object;
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("objectPanel"));
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 4, 0, 0);
    v->setSpacing(0);
    auto *head = new QHBoxLayout;
    head->setSpacing(16);
    // An embedded picture is preferred to a link. With neither, a placeholder of the same 120 px
    // takes the picture's place, so the texts beside it do not shift.
    const QString source = object.thumbDataUrl ? QString::fromLatin1(object.thumbDataUrl->text())
                                               : object.thumbUrl.value_or(QString());
    if (!source.isEmpty()) {
        auto *img = new ImageBox(QSize(120, 120), 10, ImageBox::Fit::Cover, panel);
        img->setObjectName(QStringLiteral("objectPicture"));
        img->setAccessibleName(object.label);
        img->setBordered(true, theme::border, theme::border);
        img->setSource(source);
        head->addWidget(img, 0, Qt::AlignTop);
    } else {
        auto *none = plainLabel(QStringLiteral("Pas de média"), nullptr, panel);
        none->setObjectName(QStringLiteral("noMedia"));
        none->setFixedSize(120, 120);
        none->setAlignment(Qt::AlignCenter);
        none->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; border-radius: 10px; color: %3; font-size: 12px;")
                                .arg(theme::css(theme::background), theme::css(theme::border), theme::css(theme::muted)));
        head->addWidget(none, 0, Qt::AlignTop);
    }
    auto *ident = new QVBoxLayout;
    ident->setSpacing(2);
    ident->addWidget(plainLabel(object.idno.value_or(QString()), "small", panel));
    auto *label = plainLabel(object.label, "heading", panel);
    label->setWordWrap(true);
    ident->addWidget(label);
    ident->addStretch(1);
    head->addLayout(ident, 1);
    v->addLayout(head);
    v->addSpacing(8);
    if (object.attributes.is_object() && !object.attributes.empty()) {
        auto *list = new FieldList(panel);
        for (const auto &[code, values] : ca::membersInOrder(object.attributes)) {
            const QString c = QString::fromStdString(code);
            // A null pointer for a member's values is passed on as an empty Json, so the attribute
            // still gets its row. FieldRow takes the values widget over as its child.
            list->add(new FieldRow(attributeLabel(c), attrValuesWidget(attrLines(values ? *values : Json(), c)),
                                   m_ctx.responsive, list));
        }
        v->addSpacing(12);
        v->addWidget(list);
    } else {
        auto *none = plainLabel(QStringLiteral("Aucune donnée sur l'objet."), "smallMuted", panel);
        none->setObjectName(QStringLiteral("noObjectData"));
        v->addWidget(none);
    }
    return panel;
}

QWidget *FicheForm::buildFieldList(const FormTab &tab)
{
    auto *holder = new QWidget(this);
    auto *v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 12, 0, 0);
    auto *list = new FieldList(holder);
    list->setProperty("tabKey", tab.key);
    // The fields of every object stay in view; the others fold away under a heading.
    FieldList *more = nullptr;
    std::size_t index = 0;
    for (const FieldGroup &group : tab.fields) {
        // Opens the fold when the first group beyond everyObject is reached. With everyObject at 3
        // and 8 groups, groups 0 to 2 go into the first list, index 3 creates the toggle titled
        // "(5)", and the rest follow it. A zero means no fold, and neither does one appear when
        // the tab has no more groups than everyObject.
        if (tab.everyObject && index++ == tab.everyObject) {
            v->addWidget(list);
            auto *toggle = new QPushButton(holder);
            toggle->setObjectName(QStringLiteral("moreFieldsToggle"));
            toggle->setCheckable(true);
            toggle->setProperty("kind", QStringLiteral("fold"));
            toggle->setCursor(Qt::PointingHandCursor);
            const QString title = QStringLiteral("Autres champs du récolement (%1)").arg(tab.fields.size() - tab.everyObject);
            v->addSpacing(8);
            v->addWidget(toggle, 0, Qt::AlignLeft);
            more = new FieldList(holder);
            more->setObjectName(QStringLiteral("moreFields"));
            more->setProperty("tabKey", tab.key);
            // Captures by value, since the toggle's handler keeps a copy after this function has
            // returned.
            const auto show = [toggle, more, title](bool open) {
                toggle->setText((open ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) + title);
                toggle->setAccessibleName(title);
                more->setVisible(open);
            };
            connect(toggle, &QPushButton::toggled, this, [this, show](bool open) {
                // Remembered outside the panel, so the next one built opens its fold the way the
                // user left it.
                s_moreOpen = open;
                show(open);
            });
            toggle->setChecked(s_moreOpen);
            // setChecked emits toggled only when the state changes, so with s_moreOpen false the
            // handler has not run. This call sets the text and the visibility in that case too.
            show(s_moreOpen);
            // From here on rows go into the folded list. The addWidget after the loop then places
            // whichever list is current.
            list = more;
        }
        auto *value = new QWidget;
        auto *lines = new QVBoxLayout(value);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        for (const FieldLeaf &leaf : group.leaves)
            lines->addWidget(buildLeaf(group, leaf, value));
        auto *history = new QWidget(value);
        // reloadValues finds the block again by this name.
        history->setObjectName(QStringLiteral("history_") + QString::fromStdString(group.code));
        lines->addWidget(history);
        fillHistory(history, group);
        auto *row = new FieldRow(group.label, value, m_ctx.responsive, list);
        row->setProperty("groupCode", QString::fromStdString(group.code));
        list->add(row);
    }
    v->addWidget(list);
    return holder;
}

// Makes the line of one leaf, filled from the model before the handler is connected so that the
// first display reports no edit. Handlers capture the codes by value because they outlive this
// call's references. Each stores the value before it emits dirty, so whoever receives the signal
// reads the new value from the model.
QWidget *FicheForm::buildLeaf(const FieldGroup &group, const FieldLeaf &leaf, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("leaf_") + QString::fromStdString(leaf.code));
    auto *h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    // A leaf with the group's own code is already named by the row's label column, so a second
    // label would only repeat it.
    const bool showLabel = leaf.code != group.code;
    const QString groupCode = QString::fromStdString(group.code);
    const std::string gcode = group.code, lcode = leaf.code;
    const FormValue *value = m_model ? m_model->value(gcode, lcode) : nullptr;
    auto addLabel = [&] {
        if (showLabel) {
            auto *l = plainLabel(leaf.label + QStringLiteral(" :"), "smallMuted", line);
            l->setWordWrap(false);
            h->addWidget(l);
        }
    };

    switch (leaf.widget) {
    case Widget::Checkbox: {
        // The label is the box's own text, so a click on it ticks the box too; that is why
        // addLabel() is not used here.
        auto *box = new QCheckBox(showLabel ? leaf.label : QString(), line);
        box->setObjectName(QStringLiteral("input_") + QString::fromStdString(leaf.code));
        box->setAccessibleName(leaf.label);
        box->setStyleSheet(QStringLiteral("QCheckBox { spacing: 8px; } QCheckBox::indicator { width: 18px; height: 18px; }"));
        // Check box and list leaves must carry a listId: it is read here without a test.
        const auto yesNo = m_ctx.cache.lists().yesNoOf(*leaf.listId);
        box->setChecked(yesNo && value && value->isNumber() && qint64(value->number()) == yesNo->oui);
        const qint64 listId = *leaf.listId;
        connect(box, &QCheckBox::toggled, this, [this, box, listId, gcode, lcode, groupCode](bool ticked) {
            // Asked again at each tick, so the ids stored are those the cache holds at that
            // moment.
            const auto yn = m_ctx.cache.lists().yesNoOf(listId);
            if (!yn) {
                // Without the list's yes and no items the box cannot change the form.
                QSignalBlocker block(box);
                box->setChecked(false);
                return;
            }
            // Unticking stores the no item's id, not an empty value: "non" is an answer, distinct
            // from a box that was never filled in.
            m_model->setValue(gcode, lcode, FormValue(ticked ? yn->oui : yn->non));
            emit dirty(groupCode);
        });
        h->addWidget(box);
        break;
    }
    case Widget::Select: {
        addLabel();
        auto *combo = new QComboBox(line);
        combo->setObjectName(QStringLiteral("input_") + QString::fromStdString(leaf.code));
        combo->setProperty("kind", QStringLiteral("formInput"));
        combo->setAccessibleName(leaf.label);
        combo->setMaximumWidth(320);
        // Long item labels must not widen the form beyond a narrow window.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(6);
        combo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The invalid QVariant marks the dash; the handler below turns it into an empty text.
        combo->addItem(QStringLiteral("—"), QVariant());
        int current = 0;
        const auto options = m_ctx.cache.lists().optionsOfList(*leaf.listId);
        for (const ListOption &o : options) {
            combo->addItem(o.label, o.id);
            if (value && value->isNumber() && value->number() == o.id)
                current = combo->count() - 1;
        }
        if (value && !value->isEmpty() && current == 0)
            current = -1;   // a value matching no choice shows no choice
        combo->setCurrentIndex(current);
        // Any change of the choice is the user's (a click, the keyboard or an assistive tool);
        // values shown by the form itself are set with the signals blocked.
        connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, gcode, lcode, groupCode](int index) {
            // -1 means that nothing is chosen, as for a value without a matching item. The model
            // keeps that value until the user picks another.
            if (index < 0)
                return;
            const QVariant data = combo->itemData(index);
            m_model->setValue(gcode, lcode, data.isValid() ? FormValue(data.toDouble()) : FormValue(QString()));
            emit dirty(groupCode);
        });
        // A stretch of 10 against the 1 that closes the line gives the input most of the spare
        // width until its maximum stops it.
        h->addWidget(combo, 10);
        break;
    }
    case Widget::Date: {
        addLabel();
        auto *date = new DateField(value ? value->toText() : QString(), line);
        date->setObjectName(QStringLiteral("input_") + QString::fromStdString(leaf.code));
        date->setAccessibleLabel(leaf.label);
        date->setMaximumWidth(320 + 30);
        // update is here DateField's own signal, which carries the text, not the repaint slot of
        // QWidget.
        connect(date, &DateField::update, this, [this, gcode, lcode, groupCode](const QString &text) {
            m_model->setValue(gcode, lcode, FormValue(text));
            emit dirty(groupCode);
        });
        h->addWidget(date, 10);
        break;
    }
    case Widget::Text: {
        addLabel();
        auto *edit = new QLineEdit(value ? value->toText() : QString(), line);
        edit->setObjectName(QStringLiteral("input_") + QString::fromStdString(leaf.code));
        edit->setProperty("kind", QStringLiteral("formInput"));
        edit->setAccessibleName(leaf.label);
        edit->setMaximumWidth(320);
        // textChanged, not textEdited: text set through the accessibility interface (voice
        // control, screen readers) is the user's too, and must reach the model it is saved from.
        connect(edit, &QLineEdit::textChanged, this, [this, gcode, lcode, groupCode](const QString &text) {
            m_model->setValue(gcode, lcode, FormValue(text));
            emit dirty(groupCode);
        });
        h->addWidget(edit, 10);
        break;
    }
    case Widget::Readonly: {
        addLabel();
        // Read from the fiche's attributes, not from the model, and connected to nothing; the user
        // can still select the text to copy it.
        auto *text = plainLabel(readonlyLeafText(*m_fiche, gcode, lcode), nullptr, line);
        text->setObjectName(QStringLiteral("readonly_") + QString::fromStdString(leaf.code));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        h->addWidget(text, 1);
        break;
    }
    }
    // Inputs grow up to their 320 px, then the rest of the line stays empty at the right.
    if (leaf.widget != Widget::Readonly)
        h->addStretch(1);
    return line;
}

#include "ficheform.moc"
