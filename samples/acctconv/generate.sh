#!/usr/bin/env bash
# Writes MAILLIST.DAT of the sample installation: 160-byte member records of
# a 3.3 installation (no account numbers yet). Each record holds the name
# (25 bytes), the address, city, state, zip, phone, birth date, security
# level, days to expiry and last call date (123 bytes), a blank account
# field (10 bytes) and the number of calls as a 16-bit little-endian count.
#   ./generate.sh [output]   (default: MAILLIST.DAT beside this script)
set -euo pipefail
out=${1:-"$(dirname "$0")/MAILLIST.DAT"}

# name|street|city|state|zip|phone|born|security|days|last call|calls
members=(
  "John Smith|12 Elm Street|Springfield|IL|62701|217-555-0142|03/14/61|10|365|11/02/93|87"
  "Mary O'Neil|4410 Harbor Road|Portland|ME|04101|207-555-0177|07/22/58|20|365|10/29/93|312"
  "ALAN TURNER|9 Mill Lane|Dayton|OH|45402|937-555-0110|01/05/70|10|90|11/01/93|14"
  "barbara jensen|77 Oak Avenue|Duluth|MN|55802|218-555-0163|12/01/66|10|365|09/15/93|52"
  "  Spacey McSpace|1 Blank Court|Nowhere|NV|89001|775-555-0101|02/02/72|5|30|08/08/93|3"
  "4th Street Gang|400 4th Street|Oakland|CA|94607|510-555-0199|05/05/75|10|180|10/10/93|41"
  "Carl Weber|210 Birch Drive|Madison|WI|53703|608-555-0123|06/30/55|30|0|11/03/93|1022"
  "Carl Weber|88 Pine Ridge|Eau Claire|WI|54701|715-555-0131|09/09/69|10|365|10/30/93|9"
  "Dave Kowalski|5 Lakeview Terrace|Buffalo|NY|14202|716-555-0158|04/18/63|10|365|11/02/93|230"
  "Eve Adams|31 Cedar Circle|Boulder|CO|80302|303-555-0186|10/10/71|10|365|07/04/93|66"
  "ADAMS FAMILY BBS|1313 Mockingbird Ln|Mockingbird Hts|CA|90210|213-555-0113|10/31/64|50|0|11/03/93|4100"
  "Abbot Costello|100 Vaudeville Way|Paterson|NJ|07501|973-555-0147|11/15/52|10|365|06/01/93|18"
  "adams, gary|22 Quincy Place|Braintree|MA|02184|781-555-0120|08/08/68|10|365|11/01/93|77"
  "Frank Miller|608 Sin Street|Basin City|TX|75001|972-555-0165|01/27/57|10|365|10/22/93|145"
  "Grace Hopper|1 Cobol Court|Arlington|VA|22201|703-555-0191|12/09/46|99|0|11/03/93|2048"
  "Hank Hill|84 Rainey Street|Arlen|TX|75002|972-555-0184|04/19/54|10|365|10/31/93|333"
  "Ida Brown|19 Sunset Blvd|Tucson|AZ|85701|520-555-0139|03/03/74|10|60|09/30/93|12"
  "Jack Frost|0 Icicle Row|Fairbanks|AK|99701|907-555-0100|12/25/60|10|365|01/15/93|365"
  "Karen Liu|450 Market Street|San Francisco|CA|94105|415-555-0172|02/14/77|10|365|11/02/93|58"
  "Larry Page|3 Rank Road|Lansing|MI|48933|517-555-0119|03/26/73|10|365|10/28/93|91"
  "Maria Garcia|1200 Mission Ave|San Antonio|TX|78204|210-555-0148|06/06/66|20|365|11/01/93|510"
  "maria garcia|1200 Mission Ave|San Antonio|TX|78204|210-555-0148|06/06/66|10|365|11/02/93|2"
  "Ned Flanders|742 Evergreen Ter|Springfield|OR|97477|541-555-0193|05/09/59|10|365|10/20/93|808"
  "Olga Petrova|17 Volga Street|Brighton Beach|NY|11235|718-555-0157|07/07/67|10|365|10/25/93|44"
  "Pete Rossi|9 Vineyard Lane|Napa|CA|94559|707-555-0116|08/21/62|10|365|09/09/93|101"
  "Quentin Blake|44 Sketch Street|Burlington|VT|05401|802-555-0122|12/16/65|10|365|10/05/93|27"
  "Rosa Parks|1955 Cleveland Ave|Montgomery|AL|36104|334-555-0155|02/04/53|10|365|11/01/93|600"
  "Sam Spade|221 Maltese Way|San Francisco|CA|94108|415-555-0108|05/20/50|10|365|10/31/93|39"
  "SMITH|55 Anvil Road|Pittsburgh|PA|15222|412-555-0166|09/01/61|10|365|10/12/93|70"
  "Smithers Waylon|1 Power Plant Rd|Springfield|MO|65801|417-555-0138|01/01/70|15|365|11/02/93|133"
  "Tom Baker|4 Tardis Lane|Cardiff|WY|82001|307-555-0174|01/20/56|10|365|10/18/93|45"
  "Uma Patel|63 Curry Court|Edison|NJ|08817|732-555-0129|04/04/78|10|365|11/03/93|8"
  "Victor Hugo|1802 Paris Road|Paris|TX|75460|903-555-0185|02/26/60|10|365|10/01/93|150"
  "Wendy Darling|2 Second Star|Neverland|FL|32801|407-555-0103|06/15/80|10|30|08/30/93|6"
  "Xavier Cruz|7 Xylophone Ave|El Paso|TX|79901|915-555-0161|11/11/71|10|365|10/27/93|73"
  "Yolanda King|18 Dream Street|Atlanta|GA|30303|404-555-0144|11/17/55|10|365|10/15/93|220"
  "zack morris|90 Bayside Drive|Palisades|CA|90272|310-555-0188|08/03/75|5|365|11/02/93|19"
  "[Co-Sysop] Ray|1 Console Way|Reno|NV|89501|775-555-0170|03/30/64|90|0|11/03/93|1776"
  "John Smith|12 Elm Street|Springfield|IL|62701|217-555-0142|03/14/61|10|365|11/02/93|3"
  "Ben Hur|33 Chariot Road|Rome|GA|30161|706-555-0124|09/30/48|10|365|10/10/93|55"
)

: >"$out"
for member in "${members[@]}"; do
  IFS='|' read -r name street city state zip phone born security days last calls <<<"$member"
  printf '%-25.25s' "$name" >>"$out"
  printf '%-30.30s%-20.20s%-2.2s%-10.10s%-14.14s%-8.8s%-3.3s%-4.4s%-8.8s%-24.24s' \
    "$street" "$city" "$state" "$zip" "$phone" "$born" "$security" "$days" "$last" "" >>"$out"
  printf '%10s' "" >>"$out"
  printf '%b' "\\x$(printf %02x $((calls & 255)))\\x$(printf %02x $((calls >> 8)))" >>"$out"
done
