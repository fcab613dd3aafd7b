#!/usr/bin/env bash
# Merges the installation profile into a real Providence 2.0.11 installed with another profile
# (the museum's), as packaging/collectiveaccess/README.md tells an administrator to, and checks
# that the museum's object types, elements and accounts are all still there beside Tallivo's.
# Needs the server of the peer scripts (setup.sh --addr 127.0.0.5 --db tallivo_merge
# --root /var/tmp/providence-merge) and root for MariaDB: skipped (77) without them.
# The merge changes that server for good; running it again checks the same things.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
root=${TALLIVO_MERGE_ROOT:-/var/tmp/providence-merge}
db=${TALLIVO_MERGE_DB:-tallivo_merge}
addr=${TALLIVO_MERGE_ADDR:-127.0.0.5}
user=${TALLIVO_MERGE_USER:-récoleur}
pass=${TALLIVO_MERGE_PASSWORD:-Secret-2026}
ca="$root/ca"

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (MariaDB administration)"
[ -x "$(command -v php)" ] && [ -x "$(command -v mysql)" ] || skip "php or mysql missing"
[ -f "$ca/support/bin/caUtils" ] || skip "no Providence installed in $ca"
curl -s -m 10 -o /dev/null "http://$addr/service.php/json/auth/login" || skip "no server answers on $addr"

fail=0
check() { if [ "$2" = "$3" ]; then echo "PASS: $1"; else echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi; }
sql() { mysql -N -B "$db" -e "$1"; }
csort() { LC_ALL=C sort; }
items_of() { # list code -> its item idnos, sorted
  sql "SELECT i.idno FROM ca_list_items i JOIN ca_lists l ON l.list_id = i.list_id
       WHERE l.list_code = '$1' AND i.parent_id IS NOT NULL" | csort
}
state() {
  items_of object_types > "$1.types"
  items_of occurrence_types > "$1.occtypes"
  sql "SELECT element_code FROM ca_metadata_elements" | csort > "$1.elements"
  sql "SELECT user_name FROM ca_users" | csort > "$1.users"
  # Element, table, type (or * for every type of the table).
  sql "SELECT CONCAT(e.element_code, ' ', r.table_num, ' ', COALESCE(r.type_id, '*')) FROM ca_metadata_type_restrictions r
       JOIN ca_metadata_elements e ON e.element_id = r.element_id" | csort > "$1.bindings"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

state "$tmp/before"
[ -s "$tmp/before.types" ] || skip "the installed profile declares no object types"

# As the README says: the museum's configuration exported, the profile prepared against it (no
# <logins>, none of the museum's own elements), then update-installation-profile.
(cd "$ca" && php -d memory_limit=2G support/bin/caUtils export-profile --output="$tmp/museum.xml") > "$tmp/export.log" 2>&1 \
  || { tail -n 20 "$tmp/export.log"; exit 1; }
profile="$ca/install/profiles/xml/tallivo-recolement.xml"
python3 "$src/packaging/collectiveaccess/prepare-merge.py" "$src/packaging/collectiveaccess/tallivo-recolement.xml" \
  "$tmp/museum.xml" > "$profile" 2> "$tmp/prepare.log" || { cat "$tmp/prepare.log"; exit 1; }
cat "$tmp/prepare.log"
check "the prepared profile has no logins" 0 "$(grep -c '<login ' "$profile" || true)"
if command -v xmllint >/dev/null; then
  xmllint --noout --schema "$ca/install/profiles/xml/profile.xsd" "$profile" 2> "$tmp/xsd.log" \
    && echo "PASS: the prepared profile is valid" || { echo "FAIL: prepared profile invalid"; tail -n 5 "$tmp/xsd.log"; fail=1; }
fi
(cd "$ca" && php -d memory_limit=2G support/bin/caUtils update-installation-profile \
   --profile-name=tallivo-recolement) > "$tmp/update.log" 2>&1 || { tail -n 20 "$tmp/update.log"; fail=1; }
(cd "$ca" && php support/bin/caUtils clear-caches) > /dev/null 2>&1 || true
state "$tmp/after"

check "every object type of the museum is kept" "" "$(comm -23 "$tmp/before.types" "$tmp/after.types")"
check "every element of the museum is kept" "" "$(comm -23 "$tmp/before.elements" "$tmp/after.elements")"
check "every element binding of the museum is kept" "" "$(comm -23 "$tmp/before.bindings" "$tmp/after.bindings")"
check "no account added or removed" "$(cat "$tmp/before.users")" "$(cat "$tmp/after.users")"
check "the occurrence types campagne and recolement" "campagne recolement" \
      "$(grep -xE 'campagne|recolement' "$tmp/after.occtypes" | tr '\n' ' ' | sed 's/ $//')"
missing=""
for code in $(grep -o '<metadataElement code="[^"]*"' "$src/packaging/collectiveaccess/tallivo-recolement.xml" | cut -d'"' -f2); do
  grep -qx "$code" "$tmp/after.elements" || missing+="$code "
done
check "every element of the profile exists" "" "$missing"
check "role tallivo" 1 "$(sql "SELECT COUNT(*) FROM ca_user_roles WHERE code = 'tallivo'")"
check "role tallivo holds the two service rights" 1 \
      "$(sql "SELECT (FROM_BASE64(vars) LIKE '%can_use_json_find_service%') AND (FROM_BASE64(vars) LIKE '%can_use_json_item_service%')
            FROM ca_user_roles WHERE code = 'tallivo'")"

# The services answer with the merged lists, as Tallivo asks for them.
token=$(curl -s -m 30 -u "$user:$pass" "http://$addr/service.php/json/auth/login" | sed -n 's/.*"authToken":"\([^"]*\)".*/\1/p')
if [ -n "$token" ]; then
  done_items=$(curl -s -m 30 "http://$addr/service.php/json/find/ca_list_items?q=ca_lists.list_code:recolement_done&authToken=$token" \
               | grep -o '"idno":"[a-z]*"' | sort -u | tr '\n' ' ')
  check "list recolement_done found by its code" '"idno":"non" "idno":"oui" ' "$done_items"
else
  echo "FAIL: no login of $user on $addr"; fail=1
fi
exit $fail
