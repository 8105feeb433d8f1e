// Realistic text in the languages whose tables are written in a DOS,
// Windows or East Asian code page: people's names, towns and a sentence
// per record, and field names in the language where its users write them
// so.  Tests write these through the engine's writer, unmarked, and check
// that they read back.
#pragma once

#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "engine/filesystem.h"
#include "engine/table.h"

namespace codepage_test {

// Holds a small set of UTF-8 text per language and writes such a set as a dBASE table in a chosen
// code page. A test passes a language to WriteTable, opens the file, with CodepageOption if it
// names the code page itself, and compares what it reads with the same Language. Each character
// must therefore exist in every code page its language is written in; a curly quote, for one, has
// no place in CP852. Detection needs enough high bytes, so shortening the rows can leave a table
// undetected.
struct Row {
  const char* name;
  const char* town;
  const char* note;  // a sentence (the memo)
};

// The pointers refer to string literals and only the vector of rows is owned. Members are filled
// by position, here and in the tests, so their order must stay.
struct Language {
  const char* id;
  // Field names for the name, the town and the note (at most 10 bytes in
  // every code page the language is written in).
  const char* name_field;
  // WriteTable puts this name at index 1 and the note's at index 3, with NR between them.
  const char* town_field;
  const char* note_field;
  std::vector<Row> rows;
};

// The static is built on the first call and lives until the program ends, so the reference stays
// valid and tests can keep the bare function pointer in their case tables. The second note is a
// pangram with all fifteen accented Czech letters.
inline const Language& Czech() {
  static const Language l = {
      "czech",
      "JMÉNO",
      "MĚSTO",
      "POZNÁMKA",
      {{"Jiří Novák", "České Budějovice", "Objednávka byla odeslána zákazníkovi včera večer."},
       {"Květoslava Dvořáková", "Jihočeský kraj", "Příliš žluťoučký kůň úpěl ďábelské ódy."},
       {"Zdeněk Černý", "Hradec Králové", "Zboží převezme paní Růžičková na skladě v úterý."},
       {"Růžena Svobodová", "Ústí nad Labem", "Faktura musí být uhrazena do čtrnácti dnů."},
       {"Tomáš Procházka", "Plzeňský kraj", "Zákazník žádá o změnu doručovací adresy."},
       {"Lucie Marešová", "Kroměříž", "Reklamace byla vyřízena ke spokojenosti kupujícího."}}};
  return l;
}

// MIEJSCOWOŚ just fits a field name: its ten letters take ten bytes in CP852 and CP1250, though
// eleven in UTF-8.
inline const Language& Polish() {
  static const Language l = {
      "polish",
      "NAZWISKO",
      "MIEJSCOWOŚ",
      "UWAGI",
      {{"Małgorzata Wiśniewska", "Łódź",
        "Zamówienie zostało wysłane do klienta wczoraj wieczorem."},
       {"Paweł Kowalczyk", "Gdańsk", "Zażółć gęślą jaźń, prosimy o szybką odpowiedź."},
       {"Grzegorz Żółkiewski", "Wrocław", "Faktura zostanie przesłana pocztą elektroniczną."},
       {"Jolanta Dąbrowska", "Białystok", "Klient prosi o zmianę terminu dostawy na środę."},
       {"Łukasz Wójcik", "Poznań", "Towar odebrała pani Krystyna w magazynie głównym."},
       {"Agnieszka Kamińska", "Kraków", "Reklamacja została rozpatrzona pozytywnie."}}};
  return l;
}

// The second note opens with a phrase that has all nine accented Hungarian vowels; of these, ő and
// ű do not exist in CP1252.
inline const Language& Hungarian() {
  static const Language l = {
      "hungarian",
      "NÉV",
      "VÁROS",
      "MEGJEGYZÉS",
      {{"Kovács Erzsébet", "Székesfehérvár", "A megrendelést tegnap este elküldtük az ügyfélnek."},
       {"Szőke Gábor", "Győr", "Árvíztűrő tükörfúrógép érkezett a raktárba."},
       {"Tóth Zoltán", "Kecskemét", "A számlát tizennégy napon belül kell kiegyenlíteni."},
       {"Nagy Éva", "Debrecen", "Az ügyfél a szállítási cím módosítását kéri."},
       {"Horváth Péter", "Pécs", "Az áru kedden sértetlenül megérkezett a raktárba."},
       {"Szűcs Ildikó", "Nyíregyháza", "Kérdés esetén forduljon ügyfélszolgálatunkhoz."}}};
  return l;
}

// The ё in two of the notes lies apart from the other letters in both CP866 and CP1251, so it
// checks a separate part of the mapping.
inline const Language& Russian() {
  static const Language l = {
      "russian",
      "ФАМИЛИЯ",
      "ГОРОД",
      "ПРИМЕЧАНИЕ",
      {{"Иванов Сергей Петрович", "Санкт-Петербург", "Заказ был отправлен клиенту вчера вечером."},
       {"Смирнова Ольга Николаевна", "Новосибирск", "Съешь же ещё этих мягких французских булок."},
       {"Кузнецов Андрей Викторович", "Екатеринбург", "Счёт необходимо оплатить в течение недели."},
       {"Попова Татьяна Ивановна", "Нижний Новгород", "Клиент просит изменить адрес доставки."},
       {"Соколов Дмитрий Алексеевич", "Казань", "Товар получен на складе в полной сохранности."},
       {"Лебедева Мария Сергеевна", "Самара", "Претензия рассмотрена, замена уже отправлена."}}};
  return l;
}

// Detection finds this text in CP1253 but not in CP737, so it also serves the tests where only a
// setting, an option or a mark gives the right reading.
inline const Language& Greek() {
  static const Language l = {
      "greek",
      "ΟΝΟΜΑ",
      "ΠΟΛΗ",
      "ΣΧΟΛΙΑ",
      {{"Γεώργιος Παπαδόπουλος", "Θεσσαλονίκη", "Η παραγγελία στάλθηκε στον πελάτη χθες το βράδυ."},
       {"Μαρία Κωνσταντίνου", "Ηράκλειο", "Ο λογαριασμός πρέπει να εξοφληθεί μέσα σε δέκα ημέρες."},
       {"Νικόλαος Γεωργίου", "Πάτρα", "Ο πελάτης ζητά αλλαγή της διεύθυνσης παράδοσης."},
       {"Ελένη Δημητρίου", "Λάρισα", "Τα εμπορεύματα παραλήφθηκαν στην αποθήκη την Τρίτη."},
       {"Ιωάννης Οικονόμου", "Αθήνα", "Η επιστροφή εγκρίθηκε και η αντικατάσταση στάλθηκε."},
       {"Αικατερίνη Βασιλείου", "Βόλος", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία."}}};
  return l;
}

// Vowel and tone marks above or below a letter take a byte in CP874 but no terminal column: ชื่อ
// is four bytes and two columns, which the test of the info listing counts on.
inline const Language& Thai() {
  static const Language l = {
      "thai",
      "ชื่อ",
      "เมือง",
      "หมายเหตุ",
      {{"นายสมชาย ใจดี", "กรุงเทพมหานคร", "คำสั่งซื้อถูกส่งไปยังลูกค้าเมื่อวานนี้ตอนเย็น"},
       {"นางสาวสมหญิง รักไทย", "เชียงใหม่", "กรุณาชำระเงินภายในสิบสี่วันหลังจากได้รับสินค้า"},
       {"นายวิชัย ศรีสุข", "ขอนแก่น", "ลูกค้าขอเปลี่ยนที่อยู่สำหรับการจัดส่งสินค้า"},
       {"นางมาลี บุญมา", "นครราชสีมา", "สินค้าได้รับที่คลังสินค้าเรียบร้อยแล้วในวันอังคาร"},
       {"นายประเสริฐ วงศ์ใหญ่", "ภูเก็ต", "การคืนสินค้าได้รับการอนุมัติและส่งของใหม่แล้ว"},
       {"นางสาวปราณี แก้วมณี", "สงขลา", "โปรดติดต่อฝ่ายบริการลูกค้าหากมีข้อสงสัย"}}};
  return l;
}

// A Chinese character takes two bytes in GBK and two columns, so 姓名 is four of each.
inline const Language& SimplifiedChinese() {
  static const Language l = {
      "chinese-simplified",
      "姓名",
      "城市",
      "备注",
      {{"张伟", "北京市朝阳区", "订单已于昨天晚上发给客户，请在三天内确认收货。"},
       {"王芳", "上海市浦东新区", "发票将通过电子邮件发送，请注意查收。"},
       {"李娜", "广州市天河区", "客户要求更改送货地址，请尽快处理。"},
       {"刘洋", "深圳市南山区", "货物已在周二送达仓库，包装完好无损。"},
       {"陈静", "成都市武侯区", "退货申请已经批准，新的商品已经寄出。"},
       {"杨磊", "杭州市西湖区", "如有任何疑问，请联系我们的客户服务部。"}}};
  return l;
}

// The first two field names are the same characters as in the simplified set, but BIG5 stores them
// as other bytes than GBK.
inline const Language& TraditionalChinese() {
  static const Language l = {
      "chinese-traditional",
      "姓名",
      "城市",
      "備註",
      {{"陳志明", "臺北市信義區", "訂單已於昨天晚上寄給客戶，請在三天內確認收貨。"},
       {"林淑芬", "新北市板橋區", "發票將透過電子郵件寄送，請注意查收。"},
       {"黃建國", "臺中市西屯區", "客戶要求變更送貨地址，請盡快處理。"},
       {"張美玲", "高雄市苓雅區", "貨物已在週二送達倉庫，包裝完好無損。"},
       {"李俊傑", "臺南市東區", "退貨申請已經核准，新的商品已經寄出。"},
       {"王雅婷", "桃園市中壢區", "如有任何疑問，請聯絡我們的客戶服務部。"}}};
  return l;
}

// Names and towns are kanji only; the kana that tell Japanese from Chinese are in the notes, and
// so in the memo file.
inline const Language& Japanese() {
  static const Language l = {
      "japanese",
      "氏名",
      "住所",
      "備考",
      {{"山田太郎", "東京都千代田区", "ご注文の商品は昨日の夕方に発送いたしました。"},
       {"佐藤花子", "大阪府大阪市北区", "請求書は電子メールでお送りしますのでご確認ください。"},
       {"鈴木一郎", "京都府京都市左京区", "お客様から配送先の変更のご依頼がありました。"},
       {"高橋美咲", "北海道札幌市中央区", "商品は火曜日に倉庫へ無事に届きました。"},
       {"田中健太", "福岡県福岡市博多区", "返品の手続きが完了し、交換品を発送しました。"},
       {"伊藤由美", "愛知県名古屋市中区", "ご不明な点がございましたらお問い合わせください。"}}};
  return l;
}

// The field names are ASCII, so only the rows can show a wrong code page. Umlauts and ß have the
// same bytes in CP437 and CP850, which is why CP437 text detected as CP850 still reads back right.
inline const Language& German() {
  static const Language l = {
      "german",
      "NAME",
      "ORT",
      "NOTIZ",
      {{"Jürgen Größe", "München", "Die Bestellung wurde gestern Abend an den Kunden verschickt."},
       {"Björn Schäfer", "Düsseldorf", "Die Rechnung ist innerhalb von vierzehn Tagen fällig."},
       {"Käthe Müller", "Nürnberg", "Der Kunde bittet um Änderung der Lieferanschrift."},
       {"Günther Hübner", "Köln", "Die Ware ist am Dienstag unbeschädigt im Lager eingetroffen."},
       {"Jörg Weiß", "Lübeck", "Die Rücksendung wurde genehmigt, Ersatz ist unterwegs."},
       {"Ursula Fröhlich", "Würzburg",
        "Bei Fragen wenden Sie sich bitte an unseren Kundendienst."}}};
  return l;
}

// Open options naming a code page, as the caller or the source's setting.
inline engine::OpenOptions CodepageOption(const std::string& codepage,
                                          const std::string& source = "option") {
  engine::OpenOptions o;
  // Passed on as given: tests use spellings such as 737 or IBM852 and expect the engine to report
  // CP737 or CP852.
  o.codepage = codepage;
  o.codepage_source = source;
  return o;
}

// Writes `lang` as an unmarked table (byte 29 = 0) whose text is in
// `codepage`; with `mark` the byte instead.
inline void WriteTable(engine::FileSystem& fs, const std::string& path, const Language& lang,
                       const std::string& codepage, int mark = 0) {
  engine::DbfCreateOptions opt;
  opt.version = 0x83;
  // The mark and the encoding are set apart from each other, so a table can lie about its text:
  // 0x03 with CP852 gives a wrongly marked one.
  opt.codepage_byte = mark;
  opt.codepage = codepage;
  // Readers pick the name, town and note by index 0, 1 and 3, so a field added or moved here
  // breaks their checks.
  engine::DbfWriter w(fs, path,
                      {{lang.name_field, 'C', 60, 0},
                       {lang.town_field, 'C', 60, 0},
                       {"NR", 'N', 5, 0},
                       {lang.note_field, 'M', 10, 0}},
                      opt);
  // Raised before each use, so records are numbered from 1.
  int nr = 0;
  for (const Row& r : lang.rows)
    w.Append({engine::TextValue(r.name), engine::TextValue(r.town), engine::IntValue(++nr),
              engine::TextValue(r.note)});
  // Callers open the file or read its bytes as soon as this returns, so the table must be finished
  // here.
  w.Close();
}

}  // namespace codepage_test
