<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>ZHScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Procesamiento de imagen por hardware</translation>
    </message>
    <message>
        <source>Set scanner to low power now</source>
        <translation>Poner el escáner en modo de bajo consumo ahora</translation>
    </message>
    <message>
        <source>Wake scanner from low power now</source>
        <translation>Sacar el escáner del modo de bajo consumo ahora</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Se ha producido un error</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>No hay conexión con el dispositivo</translation>
    </message>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Esta opción solo se puede cambiar cuando las ventanas de propiedades del escáner se abren desde el Panel de control de Windows</translation>
    </message>
    <message>
        <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
        <translation>Si la versión del firmware del escáner no está actualizada, haga clic en este botón para actualizar el escáner</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Este valor no se puede ajustar</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Este valor no se puede establecer</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Este valor no se puede restablecer</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Nunca</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Introduzca el número de minutos que desea que el escáner espere antes de pasar al modo de suspensión</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Guardar los cambios del campo Modo de suspensión</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Restablecer el tiempo de espera predeterminado del modo de suspensión</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Introduzca el número de minutos que desea que el escáner espere antes de apagarse</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Guardar los cambios del campo Apagado</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Restablecer el tiempo de espera predeterminado del apagado</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Poner a 0 el contador de escaneos después de sustituir los rodillos</translation>
    </message>
    <message>
        <source>Reset the scan count to zero</source>
        <translation>Poner a cero el contador de escaneos</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
        <translation>Poner a 0 el contador de escaneos después de limpiar los rodillos</translation>
    </message>
    <message>
        <source>Display a notification when it is time to clean or replace the rollers</source>
        <translation>Mostrar una notificación cuando sea el momento de limpiar o sustituir los rodillos</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter</source>
        <translation>Necesita privilegios de administrador para restablecer este contador</translation>
    </message>
    <message>
        <source>You need administrative privileges to update scanner firmware</source>
        <translation>Necesita privilegios de administrador para actualizar el firmware del escáner</translation>
    </message>
    <message>
        <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Después de sustituir los rodillos, haga clic en el botón de restablecimiento junto al contador «%1» para poner a 0 el contador de escaneos de los rodillos. Este mensaje dejará de mostrarse después de hacer clic en el botón de restablecimiento.</translation>
    </message>
    <message>
        <source>The rollers need to be cleaned</source>
        <translation>Es necesario limpiar los rodillos</translation>
    </message>
    <message>
        <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Después de limpiar los rodillos, haga clic en el botón de restablecimiento junto al contador «%1» para poner a 0 el contador de escaneos de los rodillos. Este mensaje dejará de mostrarse después de hacer clic en el botón de restablecimiento.</translation>
    </message>
    <message>
        <source>The rollers need to be replaced</source>
        <translation>Es necesario sustituir los rodillos</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Otra aplicación está utilizando el escáner.</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanel</name>
    <message>
        <source>Firmware version:</source>
        <translation>Versión del firmware:</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Número de serie:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Versión de LLD:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Versión del controlador:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Primer escaneo el:</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Configuración de energía</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>Modo de &amp;suspensión:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> minuto(s)</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Apagado:</translation>
    </message>
    <message>
        <source>&amp;USB off:</source>
        <translation>Apagado de &amp;USB:</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;ff</source>
        <translation>Apa&amp;gar lámpara</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;n</source>
        <translation>E&amp;ncender lámpara</translation>
    </message>
    <message>
        <source>Reset device</source>
        <translation>Restablecer dispositivo</translation>
    </message>
    <message>
        <source>Friction roller count:</source>
        <translation>Contador del rodillo de fricción:</translation>
    </message>
    <message>
        <source>Feed roller count:</source>
        <translation>Contador del rodillo de alimentación:</translation>
    </message>
    <message>
        <source>Count since last cleaned:</source>
        <translation>Desde la última limpieza:</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Número total de páginas escaneadas:</translation>
    </message>
    <message>
        <source>From ADF (simplex):</source>
        <translation>Desde el ADF (una cara):</translation>
    </message>
    <message>
        <source>From ADF (duplex):</source>
        <translation>Desde el ADF (doble cara):</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Atascos:</translation>
    </message>
    <message>
        <source>Multifeed:</source>
        <translation>Alimentación múltiple:</translation>
    </message>
    <message>
        <source>&amp;Show maintenance reminders</source>
        <translation>&amp;Mostrar recordatorios de mantenimiento</translation>
    </message>
    <message>
        <source>Check for &amp;firmware update</source>
        <translation>Buscar actualizaciones de &amp;firmware</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Actualizar</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Seleccione esta opción para activarla en el procesamiento de imagen por hardware</translation>
    </message>
    <message>
        <source>Reduce moiré</source>
        <translation>Reducir muaré</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Recortar al original &amp;&amp; enderezar imagen</translation>
    </message>
    <message>
        <source>Rotate image</source>
        <translation>Girar imagen</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Omitir originales en blanco</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filtro</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Reducción de profundidad de bits</translation>
    </message>
</context>
</TS>
