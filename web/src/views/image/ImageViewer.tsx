import { memo, useEffect, useMemo, useState } from 'react';
import type { PointerEvent as ReactPointerEvent } from 'react';
import { stepZoom, type ZoomRule } from '../frame';
import { imageContent, type PictureTile } from './imageSource';
import { marksOfPage, regionMark } from '../marks/marks';
import { ensurePageShadow } from '../pageShadow';
import { MarkLayers } from '../marks/MarkLayers';
import { useRegionDrag } from '../marks/regionDrag';
import type { DocumentViewProps } from '../viewProps';
import { VIEW_COLUMN, ZoomGroup } from '../viewControls';

export type ImageViewerProps = DocumentViewProps;

/** The image view zooms in quarter steps from 25 % to 400 %, not rounded. */
export const IMAGE_ZOOM: ZoomRule = { min: 0.25, max: 4, step: 0.25, rounded: false };
export const IMAGE_FAILED_MESSAGE = 'This image cannot be shown: the file is damaged or in a format Tazu cannot read.';

export const zoomOut = (zoom: number) => stepZoom(IMAGE_ZOOM, zoom, -1);
export const zoomIn = (zoom: number) => stepZoom(IMAGE_ZOOM, zoom, 1);

interface Source {
  url: string | null;
  /** A picture decoded in a worker (a TIFF, or a large picture), shown in tiles on canvases, each tile's size kept apart. */
  picture: (PictureTile & { width: number; height: number })[] | null;
  /** Tells one picture's canvas from the next one's. */
  pictureKey: number;
  /** The picture's size, kept apart: a bitmap handed to its canvas reads 0 x 0 afterwards. */
  pictureSize: { width: number; height: number } | null;
  failed: boolean;
}

const NO_SOURCE: Source = { url: null, picture: null, pictureKey: 0, pictureSize: null, failed: false };
let pictures = 0;

/**
 * Puts a tile of a decoded picture on its canvas: a bitmap is handed over without a copy
 * where the web view can, so that a large picture costs the page's thread next to nothing.
 */
function showPicture(canvas: HTMLCanvasElement | null, picture: ImageBitmap | ImageData) {
  if (!canvas || canvas.dataset.shown) return;
  canvas.dataset.shown = 'yes';
  if (picture instanceof ImageData) {
    canvas.getContext('2d')?.putImageData(picture, 0, 0);
    return;
  }
  const renderer = canvas.getContext('bitmaprenderer');
  if (renderer) renderer.transferFromImageBitmap(picture);
  else canvas.getContext('2d')?.drawImage(picture, 0, 0);
}

/**
 * The object URL of the shown image, made afresh for new bytes and revoked when replaced;
 * for a TIFF or a large picture, its picture decoded in a worker.
 */
function useImageSource(fileData: Uint8Array, fileName: string): [Source, (failedUrl: string) => void] {
  const [source, setSource] = useState<Source>(NO_SOURCE);
  useEffect(() => {
    let current: string | null = null;
    let gone = false;
    // A picture still decoding when another file comes is not needed any more: its worker ends.
    const stop = new AbortController();
    imageContent(fileData, fileName, stop.signal).then(
      (content) => {
        if (gone) return;
        if ('picture' in content) {
          pictures += 1;
          const { width, height, tiles } = content.picture;
          const shown = tiles.map((tile) => ({ ...tile, width: tile.image.width, height: tile.image.height }));
          setSource({ ...NO_SOURCE, picture: shown, pictureKey: pictures, pictureSize: { width, height } });
          return;
        }
        current = URL.createObjectURL(content.blob);
        setSource({ ...NO_SOURCE, url: current });
      },
      (error: unknown) => {
        if (gone) return;
        console.warn('[tazu] image could not be decoded:', error instanceof Error ? error.message : error);
        setSource({ ...NO_SOURCE, failed: true });
      },
    );
    return () => {
      gone = true;
      stop.abort();
      if (current) URL.revokeObjectURL(current);
    };
  }, [fileData, fileName]);
  const markFailed = (failedUrl: string) =>
    setSource((now) => (now.url === failedUrl ? { ...NO_SOURCE, url: failedUrl, failed: true } : now));
  return [source, markFailed];
}

function ImageViewerView({
  fileData,
  fileName,
  filePath,
  annotations,
  onCreate,
  onDelete,
  onAnnotationClick,
  onHoverAnnotation,
  hoveredAnnotationId,
  activeAnnotationId,
  selectedColor,
  brushWidth,
  opacity,
  tool,
}: ImageViewerProps) {
  const [zoom, setZoom] = useState(1);
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  const [source, markFailed] = useImageSource(fileData, fileName);
  useEffect(ensurePageShadow, []);
  const region = useRegionDrag((box) => {
    void onCreate(regionMark({ filePath, page: 1, color: selectedColor }, box));
  });

  const frameWidth = natural ? natural.width * zoom : 0;
  const frameHeight = natural ? natural.height * zoom : 0;

  // An image has one page: only page 1's regions and strokes are shown.
  const marks = useMemo(() => marksOfPage(annotations, 1), [annotations]);

  // A file that cannot be shown leaves no size behind for the next one to inherit.
  useEffect(() => {
    if (source.failed) setNatural(null);
  }, [source.failed]);
  // A decoded picture is there at once: it has no load event to wait for.
  useEffect(() => {
    if (source.pictureSize) setNatural(source.pictureSize);
  }, [source.pictureSize]);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (tool === 'region') region.down(event);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (tool === 'region') region.move(event);
  };
  const onPointerEnd = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (tool === 'region') region.up(event);
  };

  const failed = source.failed;

  return (
    <div style={VIEW_COLUMN}>
      <div className="viewer-controls">
        <span className="file-name">{fileName}</span>
        <span style={{ flex: 1 }} />
        <ZoomGroup
          label={`${Math.round(zoom * 100)}%`}
          onZoomOut={() => setZoom(zoomOut)}
          onZoomIn={() => setZoom(zoomIn)}
          onReset={() => setZoom(1)}
        />
      </div>
      {/* Centred while the frame fits; a frame wider than the view (zoomed in) starts at
          the left edge, so that all of it can be scrolled to. */}
      <div className="viewer-canvas" style={{ alignItems: 'safe center' }}>
        {failed ? (
          <p className="viewer-message" role="alert">
            {IMAGE_FAILED_MESSAGE}
          </p>
        ) : (
          <div
            className="page-frame"
            style={{ width: `${frameWidth}px`, height: `${frameHeight}px`, position: 'relative' }}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerEnd}
            onPointerCancel={onPointerEnd}
          >
            {source.picture && source.pictureSize ? (
              <div
                key={source.pictureKey}
                role="img"
                aria-label={fileName}
                className="image-picture"
                style={{ position: 'absolute', inset: 0, userSelect: 'none' }}
              >
                {source.picture.map((tile, index) => (
                  <canvas
                    key={index}
                    ref={(canvas) => showPicture(canvas, tile.image)}
                    width={tile.width}
                    height={tile.height}
                    style={{
                      position: 'absolute',
                      display: 'block',
                      left: `${(tile.x / source.pictureSize!.width) * 100}%`,
                      top: `${(tile.y / source.pictureSize!.height) * 100}%`,
                      width: `${(tile.width / source.pictureSize!.width) * 100}%`,
                      height: `${(tile.height / source.pictureSize!.height) * 100}%`,
                    }}
                  />
                ))}
              </div>
            ) : source.url ? (
              <img
                src={source.url}
                alt={fileName}
                draggable={false}
                decoding="async"
                style={{ display: 'block', width: '100%', height: '100%', userSelect: 'none' }}
                onLoad={(event) =>
                  setNatural({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })
                }
                onError={() => markFailed(source.url!)}
              />
            ) : null}
            <MarkLayers
              view="image"
              filePath={filePath}
              page={1}
              width={frameWidth}
              height={frameHeight}
              marks={marks}
              tool={tool}
              selectedColor={selectedColor}
              brushWidth={brushWidth}
              opacity={opacity}
              hoveredId={hoveredAnnotationId}
              activeId={activeAnnotationId}
              preview={region.preview}
              onHover={onHoverAnnotation}
              onSelect={onAnnotationClick}
              onDelete={onDelete}
              onCreate={onCreate}
            />
          </div>
        )}
      </div>
    </div>
  );
}

/** The image view: renders again only when one of its inputs changes. */
export const ImageViewer = memo(ImageViewerView);
