<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr_TR">
<context>
    <name>ZHScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Donanım görüntü işleme</translation>
    </message>
    <message>
        <source>Set scanner to low power now</source>
        <translation>Tarayıcıyı şimdi düşük güç moduna al</translation>
    </message>
    <message>
        <source>Wake scanner from low power now</source>
        <translation>Tarayıcıyı şimdi düşük güç modundan uyandır</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Hata oluştu</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Aygıtla bağlantı yok</translation>
    </message>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Bu seçenek yalnızca tarayıcı özellikleri pencereleri Windows Denetim Masası'ndan açıldığında değiştirilebilir</translation>
    </message>
    <message>
        <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
        <translation>Tarayıcının bellenim sürümü güncel değilse tarayıcıyı güncellemek için bu düğmeye tıklayın</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Bu değer ayarlanamaz</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Bu değer belirlenemez</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Bu değer sıfırlanamaz</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Hiçbir zaman</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Tarayıcının uyku moduna geçmeden önce kaç dakika beklemesini istediğinizi girin</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Uyku modu alanındaki değişiklikleri kaydet</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Varsayılan uyku modu zaman aşımına dön</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Tarayıcının kendini kapatmadan önce kaç dakika beklemesini istediğinizi girin</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Kapanma alanındaki değişiklikleri kaydet</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Varsayılan kapanma zaman aşımına dön</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Silindirler değiştirildikten sonra tarama sayacını 0'a sıfırla</translation>
    </message>
    <message>
        <source>Reset the scan count to zero</source>
        <translation>Tarama sayacını sıfırla</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
        <translation>Silindirler temizlendikten sonra tarama sayacını 0'a sıfırla</translation>
    </message>
    <message>
        <source>Display a notification when it is time to clean or replace the rollers</source>
        <translation>Silindirleri temizleme veya değiştirme zamanı geldiğinde bildirim göster</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter</source>
        <translation>Bu sayacı sıfırlamak için yönetici ayrıcalıkları gerekir</translation>
    </message>
    <message>
        <source>You need administrative privileges to update scanner firmware</source>
        <translation>Tarayıcı bellenimini güncellemek için yönetici ayrıcalıkları gerekir</translation>
    </message>
    <message>
        <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Silindirleri değiştirdikten sonra silindir tarama sayacını 0'a sıfırlamak için "%1" sayacının yanındaki sıfırlama düğmesine tıklayın. Sıfırlama düğmesine tıkladıktan sonra bu ileti artık görüntülenmez.</translation>
    </message>
    <message>
        <source>The rollers need to be cleaned</source>
        <translation>Silindirlerin temizlenmesi gerekiyor</translation>
    </message>
    <message>
        <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Silindirleri temizledikten sonra silindir tarama sayacını 0'a sıfırlamak için "%1" sayacının yanındaki sıfırlama düğmesine tıklayın. Sıfırlama düğmesine tıkladıktan sonra bu ileti artık görüntülenmez.</translation>
    </message>
    <message>
        <source>The rollers need to be replaced</source>
        <translation>Silindirlerin değiştirilmesi gerekiyor</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Tarayıcı başka bir uygulama tarafından kullanılıyor.</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanel</name>
    <message>
        <source>Firmware version:</source>
        <translation>Bellenim sürümü:</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Seri numarası:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>LLD sürümü:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Sürücü sürümü:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>İlk tarama tarihi:</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Güç ayarları</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>&amp;Uyku modu:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> dakika</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Kapanma:</translation>
    </message>
    <message>
        <source>&amp;USB off:</source>
        <translation>U&amp;SB kapanma:</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;ff</source>
        <translation>Lambayı ka&amp;pat</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;n</source>
        <translation>Lambayı &amp;aç</translation>
    </message>
    <message>
        <source>Reset device</source>
        <translation>Aygıtı sıfırla</translation>
    </message>
    <message>
        <source>Friction roller count:</source>
        <translation>Sürtünme silindiri sayacı:</translation>
    </message>
    <message>
        <source>Feed roller count:</source>
        <translation>Besleme silindiri sayacı:</translation>
    </message>
    <message>
        <source>Count since last cleaned:</source>
        <translation>Son temizlikten beri:</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Taranan toplam sayfa sayısı:</translation>
    </message>
    <message>
        <source>From ADF (simplex):</source>
        <translation>ADF'den (tek yüz):</translation>
    </message>
    <message>
        <source>From ADF (duplex):</source>
        <translation>ADF'den (çift yüz):</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Sıkışma:</translation>
    </message>
    <message>
        <source>Multifeed:</source>
        <translation>Çoklu besleme:</translation>
    </message>
    <message>
        <source>&amp;Show maintenance reminders</source>
        <translation>&amp;Bakım anımsatıcılarını göster</translation>
    </message>
    <message>
        <source>Check for &amp;firmware update</source>
        <translation>Bellenim &amp;güncellemesini denetle</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Güncelle</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Donanım görüntü işlemede bu seçeneği etkinleştirmek için seçin</translation>
    </message>
    <message>
        <source>Reduce moiré</source>
        <translation>Moare etkisini azalt</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Orijinale kırp &amp;&amp; görüntüyü düzelt</translation>
    </message>
    <message>
        <source>Rotate image</source>
        <translation>Görüntüyü döndür</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Boş sayfaları atla</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filtre</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Bit derinliğini azaltma</translation>
    </message>
</context>
</TS>
