#!/usr/bin/env bash
# Loads a small test data set through the JSON web services into a CollectiveAccess server installed
# with packaging/collectiveaccess/tallivo-recolement.xml: 6 objects, 2 campaigns, 6 fiches (each
# related to one object by "recole" and to one campaign by "campagne_fiche"), with done, presence,
# condition, dates and check-box values. Every value is read back in the edit format, since the server
# drops a value written to an element that the record's type lacks without saying so.
# Records that already exist (same idno) are kept, so it can be run again.
#
#   tools/providence-sample.sh [--url http://127.0.0.3] [--user récoleur] [--images] [--fiches N]
#   password: TALLIVO_CA_PASSWORD (default Secret-2026, the test servers' password)
#
# --images attaches a generated JPEG to two objects; the server reads the file from its own disk, so
# it only works for a server on this machine (and needs php with GD here).
# --fiches N adds N fiches TAL-LOT-0001… (for measuring synchronisations) over four more campaigns
# TAL-CAMP-L1…L4, each checking one of N/10 objects TAL-LOT-OBJ-…; every 100th fiche also belongs to
# a second campaign; they are checked by a find of their number only.
# Standard output: the record ids; messages go to standard error.
set -euo pipefail
url=http://127.0.0.3 user=récoleur images=0 fiches=0
while [ $# -gt 0 ]; do
  case $1 in
    --url) url=$2; shift 2 ;;
    --user) user=$2; shift 2 ;;
    --images) images=1; shift ;;
    --fiches) fiches=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" >&2; exit 0 ;;
    *) echo "providence-sample: unknown argument $1" >&2; exit 2 ;;
  esac
done

imgdir=
if [ "$images" = 1 ]; then
  command -v php >/dev/null || { echo "providence-sample: --images needs php (with GD)" >&2; exit 1; }
  imgdir=$(mktemp -d /tmp/providence-sample.XXXXXX)
  chmod 755 "$imgdir"
  for n in 1 2; do
    php -r '
      [$path, $n] = [$argv[1], (int)$argv[2]];
      $im = imagecreatetruecolor(640, 480);
      for ($y = 0; $y < 480; $y++)
        imageline($im, 0, $y, 639, $y, imagecolorallocate($im, 60 + intdiv(150 * $y, 480), $n == 1 ? 110 : 170, $n == 1 ? 170 : 90));
      imagestring($im, 5, 40, 230, "Tallivo - objet exemple $n", imagecolorallocate($im, 255, 255, 255));
      imagejpeg($im, $path, 85) or exit(1);' "$imgdir/objet-$n.jpg" "$n" ||
      { echo "providence-sample: could not make a JPEG with php GD" >&2; exit 1; }
    chmod 644 "$imgdir/objet-$n.jpg"
  done
fi

API="$url/service.php/json" CA_USER="$user" CA_PASS="${TALLIVO_CA_PASSWORD:-Secret-2026}" IMGDIR="$imgdir" FICHES="$fiches" \
python3 - <<'PY'
import base64, json, os, sys, urllib.error, urllib.parse, urllib.request

API, IMGDIR = os.environ["API"], os.environ["IMGDIR"]
L = "fr_FR"
AUTH = "Basic " + base64.b64encode(("%s:%s" % (os.environ["CA_USER"], os.environ["CA_PASS"])).encode("utf-8")).decode()
token = None

def log(msg):
    print("providence-sample: " + msg, file=sys.stderr)

def fail(msg):
    log("ERROR: " + msg)
    sys.exit(1)

def call(method, path, body=None, **params):
    # One request at a time: the server invalidates a token used by two requests at once.
    if token:
        params["authToken"] = token
    req = urllib.request.Request(API + path + ("?" + urllib.parse.urlencode(params) if params else ""),
                                 data=None if body is None else json.dumps(body).encode("utf-8"), method=method)
    if body is not None:
        req.add_header("Content-Type", "application/json")
    if not token:
        req.add_header("Authorization", AUTH)
    try:
        with urllib.request.urlopen(req, timeout=300) as r:
            raw, status = r.read(), r.status
    except urllib.error.HTTPError as e:
        raw, status = e.read(), e.code
    except OSError as e:
        fail("%s %s: %s" % (method, path, e))
    try:
        return status, (json.loads(raw) if raw else None)
    except ValueError:
        return status, None

st, d = call("GET", "/auth/login")
if not (d and d.get("ok")):
    fail("login failed (HTTP %s)" % st)
token = d["authToken"]

def items(list_code):
    st, d = call("GET", "/find/ca_list_items", q="ca_lists.list_code:" + list_code, noCache=1)
    got = {r["idno"]: int(r["id"]) for r in (d or {}).get("results", [])}
    if not got:
        fail("list %s not found: is the server installed with tallivo-recolement.xml?" % list_code)
    return got

LISTS = {c: items(c) for c in ("recolement_done", "oui_non", "presence_bien", "localisation", "etat_global")}

def existing(table, pk, idno):
    st, d = call("GET", "/item/%s/id/%s" % (table, urllib.parse.quote(idno, safe="")))
    if st == 200 and d and d.get("ok") is not False and isinstance(d.get(pk), dict):
        return int(d[pk]["value"])
    return None

def create(table, pk, body):
    idno = body["intrinsic_fields"]["idno"]
    found = existing(table, pk, idno)
    if found:
        log("%s %s already there (id %d), kept" % (table, idno, found))
        return found
    st, d = call("PUT", "/item/" + table, body)
    if not (d and d.get("ok") and d.get(pk)):
        fail("creating %s %s: HTTP %s %s" % (table, idno, st, json.dumps(d, ensure_ascii=False)[:300]))
    return int(d[pk])

def attr(code, **values):
    return [{"locale": L, **(values or {code: None})}]

OBJECTS = [  # idno, title, author, description, image
    ("TAL-OBJ-01", "Paysage au moulin", "Anonyme", "Huile sur toile, cadre doré.", "objet-1.jpg"),
    ("TAL-OBJ-02", "Portrait de femme", "Atelier local", "Photographie sur papier albuminé.", "objet-2.jpg"),
    ("TAL-OBJ-03", "Buste d’homme", "Inconnu", "Plâtre patiné.", None),
    ("TAL-OBJ-04", "Vue du port", "Anonyme", "Dessin à la mine de plomb.", None),
    ("TAL-OBJ-05", "Carte de la région", "Imprimerie locale", "Gravure coloriée.", None),
    ("TAL-OBJ-06", "Registre paroissial", "Inconnu", "Manuscrit relié.", None),
]
CAMPAIGNS = [  # idno, label, attributes
    ("TAL-CAMP-A", "Campagne 2026 — salle 1", {
        "recolement_decennal": attr("recolement_decennal", recolement_decennal="2016-2025"),
        "campagne_date_prev": attr("campagne_date_prev", campagne_date_prev="2026"),
        "date_campagne_c": attr("date_campagne_c", date_campagne_debut="2026-03-02", date_campagne_fin="2026-06-30"),
        "campagne_methode_c": attr("campagne_methode_c", campagne_caracteristiques="Récolement salle par salle",
                                   campagne_moyens="Deux agents, un photographe"),
        "campagne_champs_c": attr("campagne_champs_c", campagne_champs="Beaux-arts",
                                  campagne_champs_precisions="Peintures et photographies"),
    }),
    ("TAL-CAMP-B", "Campagne 2026 — réserve", {
        "campagne_date_pv": attr("campagne_date_pv", campagne_date_pv="2026-12-01"),
    }),
]
FICHES = [  # idno, object, campaign, done, presence, condition, location
    ("TAL-FICHE-01", "TAL-OBJ-01", "TAL-CAMP-A", "oui", "present", "bon", "salle_exposition"),
    ("TAL-FICHE-02", "TAL-OBJ-02", "TAL-CAMP-A", "non", "vu", "a_restaurer", "reserve"),
    ("TAL-FICHE-03", "TAL-OBJ-03", "TAL-CAMP-A", None, None, None, None),
    ("TAL-FICHE-04", "TAL-OBJ-04", "TAL-CAMP-B", "oui", "present", "moyen", "reserve"),
    ("TAL-FICHE-05", "TAL-OBJ-05", "TAL-CAMP-B", None, "non_localise", None, None),
    ("TAL-FICHE-06", "TAL-OBJ-06", "TAL-CAMP-B", None, None, "mauvais", "atelier_restauration"),
]

ids = {}
for idno, title, author, desc, image in OBJECTS:
    body = {"intrinsic_fields": {"type_id": "objet", "idno": idno, "access": 1, "status": 0},
            "preferred_labels": [{"locale": L, "name": title}],
            "attributes": {"auteur": attr("auteur", auteur=author), "description": attr("description", description=desc)}}
    if image and IMGDIR:
        body["representations"] = [{"media": os.path.join(IMGDIR, image), "type": "front", "locale": L,
                                    "access": 1, "status": 0, "primary": True}]
    ids[idno] = create("ca_objects", "object_id", body)
for idno, label, attributes in CAMPAIGNS:
    ids[idno] = create("ca_occurrences", "occurrence_id", {
        "intrinsic_fields": {"type_id": "campagne", "idno": idno},
        "preferred_labels": [{"locale": L, "name": label}], "attributes": attributes})
expected = {}  # fiche idno -> {element: {sub-element: item idno or text}}
for idno, obj, camp, done, presence, condition, location in FICHES:
    a = {}
    if done:
        a["done"] = attr("done", done=LISTS["recolement_done"][done])
    if presence:
        a["presence_bien"] = attr("presence_bien", presence_bien=LISTS["presence_bien"][presence])
        a["recolement_date"] = attr("recolement_date", recolement_date="2026-04-15")
    if condition:
        a["constatEtat"] = attr("constatEtat", etat_global=LISTS["etat_global"][condition],
                                remarques_etatActuel="Constat d’exemple", constat_date="2026-04-15")
    if location:
        a["mention_localisation"] = attr("mention_localisation", mention_localisation_loc=LISTS["localisation"][location],
                                         mention_localisation_date="2026-04-15")
        a["occurrence_media"] = attr("occurrence_media", occurrence_photo_existante=LISTS["oui_non"]["oui"],
                                     occurrence_photo_marques=LISTS["oui_non"]["non"])
    expected[idno] = {k: v[0] for k, v in a.items()}
    ids[idno] = create("ca_occurrences", "occurrence_id", {
        "intrinsic_fields": {"type_id": "recolement", "idno": idno},
        "preferred_labels": [{"locale": L, "name": "Fiche de récolement %s" % obj}],
        "attributes": a,
        "related": {"ca_objects": [{"object_id": ids[obj], "type_id": "recole"}],
                    "ca_occurrences": [{"occurrence_id": ids[camp], "type_id": "campagne_fiche", "direction": "rtol"}]}})

# ---- read back: every written value, the relationships, the finds by type
IDNO_OF = {n: i for lst in LISTS.values() for i, n in lst.items()}
def same(row, sub, want):
    got = row.get(sub)
    if isinstance(want, int):
        # 2.0.11 answers list values in the edit format as the item's idno, later 2.x as its id.
        return got is not None and (str(got) == str(want) or got == IDNO_OF.get(want))
    if len(want) == 10 and want[4] == "-":
        # Dates come back as text in the server's locale; their sort value is stable.
        return str(row.get(sub + "_sort_", "")).startswith(want[:4] + "." + want[5:7] + want[8:10])
    return got == want

problems = []
def check(idno, want_attrs, related=None):
    st, d = call("GET", "/item/ca_occurrences/id/%d" % ids[idno], format="edit")
    got = (d or {}).get("attributes", {})
    for code, row in want_attrs.items():
        rows = got.get(code, [])
        for sub, want in row.items():
            if sub == "locale":
                continue
            if not any(same(r, sub, want) for r in rows):
                problems.append("%s: %s.%s = %r not read back (got %s)" % (idno, code, sub, want, rows))
    if related:
        rel = (d or {}).get("related", {})
        objs = {int(r["object_id"]) for r in rel.get("ca_objects", [])}
        camps = {int(r["occurrence_id"]) for r in rel.get("ca_occurrences", [])}
        if related[0] not in objs or related[1] not in camps:
            problems.append("%s: related object or campaign missing" % idno)

for idno, label, attributes in CAMPAIGNS:
    check(idno, {k: v[0] for k, v in attributes.items()})
for f in FICHES:
    check(f[0], expected[f[0]], (ids[f[1]], ids[f[2]]))
for typ, want in (("campagne", [c[0] for c in CAMPAIGNS]), ("recolement", [f[0] for f in FICHES])):
    st, d = call("GET", "/find/ca_occurrences", q="ca_occurrences.type_id:" + typ, noCache=1)
    missing = set(want) - {r["idno"] for r in (d or {}).get("results", [])}
    if missing:
        problems.append("find type %s lacks %s" % (typ, sorted(missing)))
BULK = int(os.environ["FICHES"] or 0)
if BULK > 0:
    lot_objects = [create("ca_objects", "object_id", {
        "intrinsic_fields": {"type_id": "objet", "idno": "TAL-LOT-OBJ-%04d" % k, "access": 1, "status": 0},
        "preferred_labels": [{"locale": L, "name": "Objet du lot %d" % k}],
        "attributes": {"description": attr("description", description="Objet %d du lot de mesure." % k)}})
        for k in range(1, max(BULK // 10, 1) + 1)]
    lot_campaigns = [create("ca_occurrences", "occurrence_id", {
        "intrinsic_fields": {"type_id": "campagne", "idno": "TAL-CAMP-L%d" % k},
        "preferred_labels": [{"locale": L, "name": "Campagne du lot %d" % k}],
        "attributes": {"recolement_decennal": attr("recolement_decennal", recolement_decennal="2016-2025")}})
        for k in range(1, 5)]
    presences, conditions = list(LISTS["presence_bien"]), list(LISTS["etat_global"])
    for k in range(1, BULK + 1):
        a = {}
        if k % 3:
            a["done"] = attr("done", done=LISTS["recolement_done"]["oui" if k % 3 == 1 else "non"])
        if k % 2:
            a["presence_bien"] = attr("presence_bien", presence_bien=LISTS["presence_bien"][presences[k % len(presences)]])
            a["recolement_date"] = attr("recolement_date", recolement_date="2026-04-%02d" % (1 + k % 28))
        if k % 5 == 0:
            a["constatEtat"] = attr("constatEtat", etat_global=LISTS["etat_global"][conditions[k % len(conditions)]],
                                    remarques_etatActuel="Constat %d" % k, constat_date="2026-05-02")
        camps = [{"occurrence_id": lot_campaigns[k % 4], "type_id": "campagne_fiche", "direction": "rtol"}]
        if k % 100 == 0:
            camps.append({"occurrence_id": lot_campaigns[(k + 1) % 4], "type_id": "campagne_fiche", "direction": "rtol"})
        create("ca_occurrences", "occurrence_id", {
            "intrinsic_fields": {"type_id": "recolement", "idno": "TAL-LOT-%04d" % k},
            "preferred_labels": [{"locale": L, "name": "Fiche du lot %d" % k}],
            "attributes": a,
            "related": {"ca_objects": [{"object_id": lot_objects[k % len(lot_objects)], "type_id": "recole"}],
                        "ca_occurrences": camps}})
        if k % 250 == 0:
            log("%d/%d fiches of the lot" % (k, BULK))
    st, d = call("GET", "/find/ca_occurrences", q="ca_occurrences.type_id:recolement", noCache=1)
    if (d or {}).get("total", 0) < BULK + len(FICHES):
        problems.append("find type recolement gives %s fiches, not %d" % ((d or {}).get("total"), BULK + len(FICHES)))
if problems:
    fail("read-back check failed:\n  " + "\n  ".join(problems))
log("all values read back")
for group in (CAMPAIGNS, FICHES, OBJECTS):
    print(" ".join("%s=%d" % (r[0], ids[r[0]]) for r in group))
PY
