<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ZHScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>HW-Bildverarbeitung</translation>
    </message>
    <message>
        <source>Set scanner to low power now</source>
        <translation>Scanner jetzt in den Energiesparmodus versetzen</translation>
    </message>
    <message>
        <source>Wake scanner from low power now</source>
        <translation>Scanner jetzt aus dem Energiesparmodus wecken</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Fehler aufgetreten</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Keine Verbindung zum Gerät</translation>
    </message>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Diese Option kann nur geändert werden, wenn die Scanner-Eigenschaften über die Windows-Systemsteuerung geöffnet werden</translation>
    </message>
    <message>
        <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
        <translation>Wenn die Firmware des Scanners veraltet ist, klicken Sie auf diese Schaltfläche, um den Scanner zu aktualisieren</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Dieser Wert kann nicht angepasst werden</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Dieser Wert kann nicht festgelegt werden</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Dieser Wert kann nicht zurückgesetzt werden</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Nie</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Geben Sie ein, wie viele Minuten der Scanner warten soll, bevor er in den Ruhemodus wechselt</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Änderungen im Feld „Ruhemodus“ speichern</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Auf die Standardwartezeit für den Ruhemodus zurücksetzen</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Geben Sie ein, wie viele Minuten der Scanner warten soll, bevor er sich ausschaltet</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Änderungen im Feld „Ausschalten“ speichern</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Auf die Standardwartezeit für das Ausschalten zurücksetzen</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Den Scanzähler nach dem Austausch der Rollen auf 0 zurücksetzen</translation>
    </message>
    <message>
        <source>Reset the scan count to zero</source>
        <translation>Den Scanzähler auf null zurücksetzen</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
        <translation>Den Scanzähler nach dem Reinigen der Rollen auf 0 zurücksetzen</translation>
    </message>
    <message>
        <source>Display a notification when it is time to clean or replace the rollers</source>
        <translation>Eine Benachrichtigung anzeigen, wenn die Rollen gereinigt oder ausgetauscht werden müssen</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter</source>
        <translation>Zum Zurücksetzen dieses Zählers sind Administratorrechte erforderlich</translation>
    </message>
    <message>
        <source>You need administrative privileges to update scanner firmware</source>
        <translation>Zum Aktualisieren der Scanner-Firmware sind Administratorrechte erforderlich</translation>
    </message>
    <message>
        <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Klicken Sie nach dem Austausch der Rollen auf die Schaltfläche zum Zurücksetzen neben dem Zähler „%1“, um den Scanzähler der Rollen auf 0 zurückzusetzen. Danach wird diese Meldung nicht mehr angezeigt.</translation>
    </message>
    <message>
        <source>The rollers need to be cleaned</source>
        <translation>Die Rollen müssen gereinigt werden</translation>
    </message>
    <message>
        <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Klicken Sie nach dem Reinigen der Rollen auf die Schaltfläche zum Zurücksetzen neben dem Zähler „%1“, um den Scanzähler der Rollen auf 0 zurückzusetzen. Danach wird diese Meldung nicht mehr angezeigt.</translation>
    </message>
    <message>
        <source>The rollers need to be replaced</source>
        <translation>Die Rollen müssen ausgetauscht werden</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Der Scanner wird von einer anderen Anwendung verwendet.</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanel</name>
    <message>
        <source>Firmware version:</source>
        <translation>Firmware-Version:</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Seriennummer:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>LLD-Version:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Treiberversion:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Erster Scan am:</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Energieeinstellungen</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>&amp;Ruhemodus:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> Minute(n)</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Ausschalten:</translation>
    </message>
    <message>
        <source>&amp;USB off:</source>
        <translation>&amp;USB aus:</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;ff</source>
        <translation>Lampe a&amp;usschalten</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;n</source>
        <translation>Lampe ei&amp;nschalten</translation>
    </message>
    <message>
        <source>Reset device</source>
        <translation>Gerät zurücksetzen</translation>
    </message>
    <message>
        <source>Friction roller count:</source>
        <translation>Zähler Reibrolle:</translation>
    </message>
    <message>
        <source>Feed roller count:</source>
        <translation>Zähler Einzugsrolle:</translation>
    </message>
    <message>
        <source>Count since last cleaned:</source>
        <translation>Seit der letzten Reinigung:</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Gesamtzahl gescannter Seiten:</translation>
    </message>
    <message>
        <source>From ADF (simplex):</source>
        <translation>Aus ADF (simplex):</translation>
    </message>
    <message>
        <source>From ADF (duplex):</source>
        <translation>Aus ADF (duplex):</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Papierstau:</translation>
    </message>
    <message>
        <source>Multifeed:</source>
        <translation>Mehrfacheinzug:</translation>
    </message>
    <message>
        <source>&amp;Show maintenance reminders</source>
        <translation>&amp;Wartungserinnerungen anzeigen</translation>
    </message>
    <message>
        <source>Check for &amp;firmware update</source>
        <translation>Nach &amp;Firmware-Update suchen</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Aktiviert diese Option in der Bildverarbeitung der Hardware</translation>
    </message>
    <message>
        <source>Reduce moiré</source>
        <translation>Moiré reduzieren</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Auf Vorlage zuschneiden &amp;&amp; Bild begradigen</translation>
    </message>
    <message>
        <source>Rotate image</source>
        <translation>Bild drehen</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Leere Vorlagen überspringen</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Reduzierung der Bittiefe</translation>
    </message>
</context>
</TS>
