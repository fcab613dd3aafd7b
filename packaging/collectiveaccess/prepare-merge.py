#!/usr/bin/env python3
"""Writes the Tallivo profile ready to be merged into an installed server (standard output).

    prepare-merge.py tallivo-recolement.xml museum.xml > tallivo-merge.xml

museum.xml is the server's own configuration, as written by
`support/bin/caUtils export-profile --output=museum.xml`. The result has no <logins> (the accounts
stay the museum's). A metadata element the museum already has keeps the museum's definition
(labels, settings, sub-elements, type bindings): applying an element replaces its bindings, so
taken as it is in Tallivo's profile the museum's own `description`, for one, would lose every
table but the objects. Tallivo's bindings and sub-elements that it lacks are added to it; each
such addition is listed on standard error.
"""
import sys
import xml.etree.ElementTree as ET


def binding(restriction):
    return (restriction.findtext("table", "").strip(), restriction.findtext("type", "").strip())


def merged(ours, theirs, log):
    """The museum's element, with our bindings and our sub-elements that it lacks."""
    code = ours.get("code")
    restrictions = theirs.find("typeRestrictions")
    have = {binding(r) for r in restrictions.findall("restriction")} if restrictions is not None else set()
    for r in ours.findall("typeRestrictions/restriction"):
        if binding(r) not in have:
            if restrictions is None:
                restrictions = ET.SubElement(theirs, "typeRestrictions")
            r.attrib.pop("code", None)
            restrictions.append(r)
            have.add(binding(r))
            log("binds %s to %s" % (code, " ".join(x for x in binding(r) if x)))
    ours_inner = ours.find("elements")
    if ours_inner is not None:
        theirs_inner = theirs.find("elements")
        if theirs_inner is None:
            theirs_inner = ET.Element("elements")
            at = list(theirs).index(restrictions) if restrictions is not None else len(theirs)
            theirs.insert(at, theirs_inner)
        have = {e.get("code"): e for e in theirs_inner.findall("metadataElement")}
        for sub in ours_inner.findall("metadataElement"):
            if sub.get("code") in have:
                merged(sub, have[sub.get("code")], log)
            else:
                theirs_inner.append(sub)
                log("adds %s to %s" % (sub.get("code"), code))
    return theirs


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    ET.register_namespace("xsi", "http://www.w3.org/2001/XMLSchema-instance")
    profile = ET.parse(argv[1])
    museum = ET.parse(argv[2])
    existing = {e.get("code"): e for e in museum.iter("metadataElement")}
    log = lambda text: sys.stderr.write("prepare-merge: %s\n" % text)

    root = profile.getroot()
    for logins in root.findall("logins"):
        root.remove(logins)
    elements = root.find("elementSets")
    if elements is not None:
        for index, element in enumerate(list(elements)):
            theirs = existing.get(element.get("code"))
            if theirs is not None:
                elements.remove(element)
                elements.insert(index, merged(element, theirs, log))
    profile.write(sys.stdout.buffer, encoding="utf-8", xml_declaration=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
