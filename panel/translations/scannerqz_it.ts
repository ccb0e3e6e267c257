<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>ZHScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Elaborazione immagini hardware</translation>
    </message>
    <message>
        <source>Set scanner to low power now</source>
        <translation>Metti ora lo scanner in modalità a basso consumo</translation>
    </message>
    <message>
        <source>Wake scanner from low power now</source>
        <translation>Riattiva ora lo scanner dalla modalità a basso consumo</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Si è verificato un errore</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Nessuna connessione con il dispositivo</translation>
    </message>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Questa opzione può essere modificata solo quando le finestre delle proprietà dello scanner vengono aperte dal Pannello di controllo di Windows</translation>
    </message>
    <message>
        <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
        <translation>Se la versione del firmware dello scanner non è aggiornata, fare clic su questo pulsante per aggiornare lo scanner</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Questo valore non può essere regolato</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Questo valore non può essere impostato</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Questo valore non può essere reimpostato</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Mai</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Immettere il numero di minuti che lo scanner deve attendere prima di passare alla modalità di sospensione</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Salva le modifiche nel campo Modalità di sospensione</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Ripristina il timeout predefinito della modalità di sospensione</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Immettere il numero di minuti che lo scanner deve attendere prima di spegnersi</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Salva le modifiche nel campo Spegnimento</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Ripristina il timeout di spegnimento predefinito</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Azzera il contatore delle scansioni dopo la sostituzione dei rulli</translation>
    </message>
    <message>
        <source>Reset the scan count to zero</source>
        <translation>Azzera il contatore delle scansioni</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
        <translation>Azzera il contatore delle scansioni dopo la pulizia dei rulli</translation>
    </message>
    <message>
        <source>Display a notification when it is time to clean or replace the rollers</source>
        <translation>Mostra una notifica quando è il momento di pulire o sostituire i rulli</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter</source>
        <translation>Per azzerare questo contatore sono necessari i privilegi di amministratore</translation>
    </message>
    <message>
        <source>You need administrative privileges to update scanner firmware</source>
        <translation>Per aggiornare il firmware dello scanner sono necessari i privilegi di amministratore</translation>
    </message>
    <message>
        <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Dopo aver sostituito i rulli, fare clic sul pulsante di azzeramento accanto al contatore "%1" per riportare a 0 il contatore delle scansioni dei rulli. Dopo il clic sul pulsante di azzeramento questo messaggio non verrà più visualizzato.</translation>
    </message>
    <message>
        <source>The rollers need to be cleaned</source>
        <translation>È necessario pulire i rulli</translation>
    </message>
    <message>
        <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Dopo aver pulito i rulli, fare clic sul pulsante di azzeramento accanto al contatore "%1" per riportare a 0 il contatore delle scansioni dei rulli. Dopo il clic sul pulsante di azzeramento questo messaggio non verrà più visualizzato.</translation>
    </message>
    <message>
        <source>The rollers need to be replaced</source>
        <translation>È necessario sostituire i rulli</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Lo scanner è in uso da parte di un'altra applicazione.</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanel</name>
    <message>
        <source>Firmware version:</source>
        <translation>Versione firmware:</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Numero di serie:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Versione LLD:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Versione driver:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Prima scansione il:</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Impostazioni di alimentazione</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>Modalità di &amp;sospensione:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> minuto/i</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>S&amp;pegnimento:</translation>
    </message>
    <message>
        <source>&amp;USB off:</source>
        <translation>Spegnimento &amp;USB:</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;ff</source>
        <translation>Spe&amp;gni lampada</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;n</source>
        <translation>A&amp;ccendi lampada</translation>
    </message>
    <message>
        <source>Reset device</source>
        <translation>Reimposta dispositivo</translation>
    </message>
    <message>
        <source>Friction roller count:</source>
        <translation>Contatore rullo di frizione:</translation>
    </message>
    <message>
        <source>Feed roller count:</source>
        <translation>Contatore rullo di alimentazione:</translation>
    </message>
    <message>
        <source>Count since last cleaned:</source>
        <translation>Dall'ultima pulizia:</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Numero totale di pagine acquisite:</translation>
    </message>
    <message>
        <source>From ADF (simplex):</source>
        <translation>Da ADF (solo fronte):</translation>
    </message>
    <message>
        <source>From ADF (duplex):</source>
        <translation>Da ADF (fronte/retro):</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Inceppamenti:</translation>
    </message>
    <message>
        <source>Multifeed:</source>
        <translation>Alimentazioni multiple:</translation>
    </message>
    <message>
        <source>&amp;Show maintenance reminders</source>
        <translation>&amp;Mostra promemoria di manutenzione</translation>
    </message>
    <message>
        <source>Check for &amp;firmware update</source>
        <translation>Verifica aggiornamenti &amp;firmware</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aggiorna</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Selezionare per attivare questa opzione nell'elaborazione immagini hardware</translation>
    </message>
    <message>
        <source>Reduce moiré</source>
        <translation>Riduci effetto moiré</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Ritaglia all'originale &amp;&amp; raddrizza immagine</translation>
    </message>
    <message>
        <source>Rotate image</source>
        <translation>Ruota immagine</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Salta originali vuoti</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filtro</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Riduzione profondità di bit</translation>
    </message>
</context>
</TS>
