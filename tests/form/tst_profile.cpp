// The installation profile shipped for CollectiveAccess against the form schema: a server installed
// with it must hold every element, list and relationship type that Tallivo reads and writes, with
// the datatypes and lists the form expects, bound to the right occurrence types.
#include "form/schema.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// One metadataElement of the profile. The parent and child links are kept as codes, to be looked
// up in Profile::elements, so they stay valid however that hash grows.
struct Element {
    QString datatype;
    QString list;
    QString parent;               // empty for a top-level element
    // In document order; formGroups compares this list with the form's leaves, so order counts as
    // well as content.
    QStringList children;
    QSet<QString> boundTo;        // "table" or "table:type"
};

// What readProfile gathered. When error is not empty the rest may be partial, so error has to be
// looked at first; initTestCase does that.
struct Profile {
    QHash<QString, Element> elements;
    QHash<QString, QStringList> listItems;          // list code -> item idnos
    QHash<QString, QSet<QString>> relationshipTypes; // table -> type codes
    QString error;
};

// Reads what the tests need; anything else in the file is skipped.
Profile readProfile(const QString &path)
{
    // Walks the file once as a stream, keeping the current section, the tag depth and the stack of
    // open elements. The root is at depth 1 and the sections at depth 2, so an item at
    // lists/list/items/item is at depth 5. An unreadable file gives an otherwise empty Profile
    // with error set.
    Profile p;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        p.error = QStringLiteral("cannot open ") + path;
        return p;
    }
    QXmlStreamReader xml(&f);
    QStringList elementStack;     // codes of the open metadataElement tags
    QString section, listCode, relTable, restrictionTable, restrictionType;
    int depth = 0, restrictionDepth = -1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const auto name = xml.name();
            const auto attrs = xml.attributes();
            // Stays set until the next tag at depth 2, so the same tag name can mean different
            // things by section: "type" is a relationship type in one and part of a restriction in
            // another.
            if (depth == 2)
                section = name.toString();
            if (section == u"lists" && name == u"list") {
                listCode = attrs.value(QLatin1String("code")).toString();
                // The lookup itself inserts an empty entry. A list without items thus still counts
                // as declared, and lists() can report the two faults apart.
                p.listItems[listCode];
            } else if (section == u"lists" && name == u"item" && depth == 5) {
                // Depth 5 takes the direct items of a list; an item nested under another item sits
                // at depth 7 and is left out.
                p.listItems[listCode] << attrs.value(QLatin1String("idno")).toString();
            } else if (section == u"elementSets" && name == u"metadataElement") {
                const QString code = attrs.value(QLatin1String("code")).toString();
                // Tested before the next lookup creates the entry. Reading goes on after a
                // duplicate, whose datatype and list replace the first ones; the error is what
                // stops the tests.
                if (p.elements.contains(code))
                    p.error = QStringLiteral("element declared twice: ") + code;
                Element &e = p.elements[code];
                e.datatype = attrs.value(QLatin1String("datatype")).toString();
                e.list = attrs.value(QLatin1String("list")).toString();
                // The innermost open tag is the parent, which is why this code is pushed
                // afterwards. The parent's entry was made when its tag opened, so looking it up
                // inserts nothing and the reference e stays valid.
                if (!elementStack.isEmpty()) {
                    e.parent = elementStack.last();
                    p.elements[e.parent].children << code;
                }
                elementStack << code;
            } else if (section == u"elementSets" && name == u"restriction") {
                restrictionDepth = depth;
                // Cleared for each restriction, or one without a type would inherit the type of
                // the one before.
                restrictionTable.clear();
                restrictionType.clear();
            } else if (restrictionDepth > 0 && depth == restrictionDepth + 1 && name == u"table") {
                restrictionTable = xml.readElementText();
                // readElementText() consumes the closing tag too, so the end branch below does not
                // see it and the depth must be lowered here. Without this, every later depth test
                // would be off by one.
                --depth;
            } else if (restrictionDepth > 0 && depth == restrictionDepth + 1 && name == u"type") {
                restrictionType = xml.readElementText();
                --depth;
            } else if (section == u"relationshipTypes" && name == u"relationshipTable") {
                relTable = attrs.value(QLatin1String("name")).toString();
            } else if (section == u"relationshipTypes" && name == u"type" && depth == 5) {
                p.relationshipTypes[relTable] << attrs.value(QLatin1String("code")).toString();
            }
        } else if (xml.isEndElement()) {
            const auto name = xml.name();
            if (section == u"elementSets" && name == u"metadataElement") {
                elementStack.removeLast();
            } else if (depth == restrictionDepth && name == u"restriction") {
                // Nested elements have been popped by now, so the restriction goes to the element
                // that directly holds it. Table ca_occurrences with type recolement gives
                // "ca_occurrences:recolement"; without a type, the table name alone is stored,
                // which does not match kRecolement.
                if (!elementStack.isEmpty())
                    p.elements[elementStack.last()].boundTo
                        << (restrictionType.isEmpty() ? restrictionTable : restrictionTable + u':' + restrictionType);
                restrictionDepth = -1;
            }
            // Lowered after the tests above, so that a closing restriction is compared at the same
            // depth it was opened at.
            --depth;
        }
    }
    // A malformed file also ends the loop, since atEnd() turns true on an error. The parser's
    // message then replaces a duplicate found earlier.
    if (xml.hasError())
        p.error = xml.errorString();
    return p;
}

QString datatypeFor(Widget w)
{
    // No default case, so that a compiler can warn when a new Widget value is not mapped here.
    switch (w) {
    case Widget::Checkbox:
    case Widget::Select: return QStringLiteral("List");
    case Widget::Date: return QStringLiteral("DateRange");
    case Widget::Text:
    case Widget::Readonly: return QStringLiteral("Text");
    }
    return {};
}

const Profile &profile()
{
    // Parsed on the first call and shared by all the tests, which therefore must not depend on
    // changing it.
    static const Profile p = readProfile(QStringLiteral(TALLIVO_PROFILE_PATH));
    return p;
}

// Spelled exactly as readProfile builds the entries of boundTo.
const QString kRecolement = QStringLiteral("ca_occurrences:recolement");
const QString kCampagne = QStringLiteral("ca_occurrences:campagne");

} // namespace

class TestProfile : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this first and skips the other tests if it fails, so a bad file gives one clear
    // message. The second check catches a well-formed file that declares no element.
    void initTestCase()
    {
        QVERIFY2(profile().error.isEmpty(), qPrintable(profile().error));
        QVERIFY(!profile().elements.isEmpty());
    }

    // One row per field group of every tab, the read-only tab included.
    void formGroups_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<int>("index");
        // Counts the tabs so that adding or removing one fails here until the number is updated.
        int t = 0;
        for (const auto &tab : formTabs()) {
            for (int i = 0; i < int(tab.fields.size()); ++i)
                QTest::addRow("%s", tab.fields[i].code.c_str()) << tab.key << i;
            ++t;
        }
        QVERIFY(t == 3);
    }

    void formGroups()
    {
        // The row carries the tab's key and the group's position, plain types QFETCH can handle,
        // and the group is found again from them.
        QFETCH(QString, tab);
        QFETCH(int, index);
        const FormTab *formTab = nullptr;
        for (const auto &ft : formTabs())
            if (ft.key == tab)
                formTab = &ft;
        QVERIFY(formTab);
        const FieldGroup &group = formTab->fields[std::size_t(index)];
        const QString code = QString::fromStdString(group.code);
        const auto &elements = profile().elements;

        QVERIFY2(elements.contains(code), qPrintable(code + QStringLiteral(" not declared")));
        const Element &e = elements[code];
        QVERIFY2(e.parent.isEmpty(), qPrintable(code + QStringLiteral(" is nested in ") + e.parent));
        // Values written to an element the fiche's type lacks are dropped by the server without a word.
        QVERIFY2(e.boundTo.contains(kRecolement), qPrintable(code + QStringLiteral(" is not bound to recolement")));

        // A group whose one leaf bears the group's own code is a plain element holding the value
        // itself. One leaf under another code still needs a Container around it.
        const bool single = group.leaves.size() == 1 && group.leaves.front().code == group.code;
        if (single) {
            const FieldLeaf &leaf = group.leaves.front();
            QCOMPARE(e.datatype, datatypeFor(leaf.widget));
            // For a leaf without a list both sides are empty, so a text element that names a list
            // fails.
            QCOMPARE(e.list, leaf.listCode);
            QVERIFY(e.children.isEmpty());
            return;
        }
        QCOMPARE(e.datatype, QStringLiteral("Container"));
        QStringList expected;
        for (const auto &leaf : group.leaves) {
            const QString leafCode = QString::fromStdString(leaf.code);
            expected << leafCode;
            QVERIFY2(elements.contains(leafCode), qPrintable(leafCode + QStringLiteral(" not declared")));
            const Element &sub = elements[leafCode];
            QCOMPARE(sub.parent, code);
            QCOMPARE(sub.datatype, datatypeFor(leaf.widget));
            QCOMPARE(sub.list, leaf.listCode);
        }
        // Equality, not inclusion: a child the form does not know, or the same children in another
        // order, fails.
        QCOMPARE(e.children, expected);
    }

    void doneElement()
    {
        const auto &elements = profile().elements;
        QVERIFY(elements.contains(QStringLiteral("done")));
        const Element &done = elements[QStringLiteral("done")];
        QCOMPARE(done.datatype, QStringLiteral("List"));
        QCOMPARE(done.list, QString::fromLatin1(DONE_LIST_CODE));
        QVERIFY(done.parent.isEmpty());
        QVERIFY(done.boundTo.contains(kRecolement));
    }

    // The campaign elements the campaign screen reads (cache/builders.cpp).
    void campaignElements_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("datatype");
        QTest::addColumn<QString>("parent");
        // Code, datatype, parent; an empty parent means top level. Children of a container beyond
        // those named here are not reported.
        const char *rows[][3] = {
            {"recolement_decennal", "Text", ""},
            {"campagne_date_prev", "DateRange", ""},
            {"date_campagne_c", "Container", ""},
            {"date_campagne_debut", "DateRange", "date_campagne_c"},
            {"date_campagne_fin", "DateRange", "date_campagne_c"},
            {"campagne_date_pv", "DateRange", ""},
            {"campagne_pv_definitif", "Text", ""},
            {"campagne_methode_c", "Container", ""},
            {"campagne_caracteristiques", "Text", "campagne_methode_c"},
            {"campagne_moyens", "Text", "campagne_methode_c"},
            {"campagne_champs_c", "Container", ""},
            {"campagne_champs", "Text", "campagne_champs_c"},
            {"campagne_champs_precisions", "Text", "campagne_champs_c"},
        };
        for (const auto &r : rows)
            QTest::addRow("%s", r[0]) << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1])
                                      << QString::fromLatin1(r[2]);
    }

    void campaignElements()
    {
        QFETCH(QString, code);
        QFETCH(QString, datatype);
        QFETCH(QString, parent);
        const auto &elements = profile().elements;
        QVERIFY2(elements.contains(code), qPrintable(code + QStringLiteral(" not declared")));
        const Element &e = elements[code];
        QCOMPARE(e.datatype, datatype);
        QCOMPARE(e.parent, parent);
        // Sub-elements are covered through their container: date_campagne_debut must have
        // date_campagne_c as parent, and that row checks the binding.
        if (parent.isEmpty())
            QVERIFY2(e.boundTo.contains(kCampagne), qPrintable(code + QStringLiteral(" is not bound to campagne")));
    }

    void lists()
    {
        // Through this const reference, [] inserts nothing; an absent code reads as an empty list.
        const auto &items = profile().listItems;
        const QStringList codes = requiredListCodes();
        QVERIFY(codes.contains(QString::fromLatin1(DONE_LIST_CODE)));
        for (const QString &code : codes) {
            QVERIFY2(items.contains(code), qPrintable(QStringLiteral("list not declared: ") + code));
            QVERIFY2(!items[code].isEmpty(), qPrintable(QStringLiteral("list without items: ") + code));
        }
        // The done status and the check boxes are written as these two idnos.
        for (const QString &code : {QString::fromLatin1(DONE_LIST_CODE), QStringLiteral("oui_non")})
            QCOMPARE(items[code], (QStringList{QStringLiteral("oui"), QStringLiteral("non")}));
        // Every List element of the profile names a list the profile declares.
        for (auto it = profile().elements.cbegin(); it != profile().elements.cend(); ++it)
            if (it->datatype == u"List")
                QVERIFY2(items.contains(it->list), qPrintable(it.key() + QStringLiteral(" uses undeclared list ") + it->list));
    }

    void typesAndRelationships()
    {
        // Occurrence types are items of an ordinary list. The element restrictions name them by
        // these same codes, and readProfile does not check that they exist.
        const QStringList types = profile().listItems.value(QStringLiteral("occurrence_types"));
        QVERIFY(types.contains(QStringLiteral("campagne")));
        QVERIFY(types.contains(QStringLiteral("recolement")));
        // value() gives an empty set for a table the profile lacks, so a missing table fails the
        // same check as a missing type.
        const auto &rel = profile().relationshipTypes;
        QVERIFY(rel.value(QStringLiteral("ca_objects_x_occurrences")).contains(QStringLiteral("recole")));
        QVERIFY(rel.value(QStringLiteral("ca_occurrences_x_occurrences")).contains(QStringLiteral("campagne_fiche")));
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
